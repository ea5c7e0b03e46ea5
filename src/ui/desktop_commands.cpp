/*
 * Answers the commands that act on the desktop, in two groups. Window, version and clipboard
 * commands check that the environment has an application handle, call it, and turn its failure
 * text into a rejection. The four open commands differ only in argument key and program, so all of
 * them run through open_with.
 */
#include "src/ui/desktop_commands.h"

#include <fmt/format.h>

#include "src/ui/headless_app.h"
#include "src/utils/shell.h"
#include "tessera/json/value.h"
#include "tessera/log/log.h"

namespace trovia::ui {

namespace json = tessera::json;

std::expected<std::string, std::string> app_version(const CommandEnv& env) {
  if (env.app == nullptr) return std::unexpected(std::string(kNeedsWindowText));
  std::string version = env.app->package_version();
  // HeadlessApp may hold an empty version; it is turned into an error here so that the page never
  // receives "" as a version.
  if (version.empty()) {
    return std::unexpected(std::string("the version of this build is unknown: it was built without its front end"));
  }
  return version;
}

CommandReply show_main_window(CommandEnv& env, const Args&) {
  if (env.app == nullptr) return reply_error(kNeedsWindowText);
  if (auto shown = env.app->show_main_window(); !shown) return reply_error(shown.error());
  LOG_INFO(kLogTarget, "Main window is now visible");
  return reply_null();
}

CommandReply is_window_visible(CommandEnv& env, const Args&) {
  if (env.app == nullptr) return reply_error(kNeedsWindowText);
  auto visible = env.app->is_window_visible();
  // Tests whether the query worked, not its answer: a hidden window is a successful reply of
  // false.
  if (!visible) return reply_error(visible.error());
  return reply_json(json::Value::boolean(*visible));
}

CommandReply get_app_version(CommandEnv& env, const Args&) {
  auto version = app_version(env);
  if (!version) return reply_error(version.error());
  return reply_json(json::Value::string(std::move(*version)));
}

CommandReply copy_to_clipboard(CommandEnv& env, const Args& args) {
  auto text = args.string("text");
  // The argument is read before the handle is checked, so a missing text is reported as such even
  // without a window. The error is already a complete CommandReply and is returned unchanged.
  if (!text) return std::move(text.error());
  if (env.app == nullptr) return reply_error(kNeedsWindowText);
  if (auto written = env.app->write_clipboard(std::move(*text)); !written) return reply_error(written.error());
  return reply_null();
}

namespace {

enum class Opener { FileManager, Terminal };

CommandReply open_with(CommandEnv& env, const Args& args, std::string_view key, Opener opener) {
  auto path = args.string(key);
  if (!path) return std::move(path.error());
  // Checked before anything is launched, so a path without a folder starts no program and gets a
  // rejection that quotes it.
  if (!utils::launch_target_folder(*path)) {
    return reply_error(fmt::format("there is no folder to open for the path {:?}", *path));
  }
  auto opened = opener == Opener::FileManager ? utils::open_in_explorer(*path, *env.launcher)
                                              : utils::open_in_terminal(*path, *env.launcher, *env.process_env);
  if (!opened) {
    LOG_ERROR(kLogTarget, "{} {:?} failed: {}", args.command(), *path, opened.error().message());
    return reply_error(opened.error().message());
  }
  return reply_null();
}

}  // namespace

CommandReply open_file(CommandEnv& env, const Args& args) { return open_with(env, args, "path", Opener::FileManager); }

// Reads the path from `kw`, not `path`: an invocation that sends only `path` is refused for
// lacking `kw`.
CommandReply open_file_path(CommandEnv& env, const Args& args) {
  return open_with(env, args, "kw", Opener::FileManager);
}

CommandReply open_file_directory(CommandEnv& env, const Args& args) {
  return open_with(env, args, "path", Opener::Terminal);
}

CommandReply open_file_in_terminal(CommandEnv& env, const Args& args) {
  return open_with(env, args, "kw", Opener::Terminal);
}

}  // namespace trovia::ui
