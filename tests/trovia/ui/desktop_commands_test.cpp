/*
 * Calls the commands that open folders, handle the window, give the version and copy text, then
 * compares each JSON reply with what the fixture's launcher_ and app_ recorded. A command reaches
 * its surroundings through env_, which holds plain pointers, so a test changes the conditions by
 * pointing process_env or app at an object of its own. Such an object has to live until the last
 * command of the test has run.
 */
#include "src/ui/desktop_commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "src/platform/environment.h"
#include "src/ui/headless_app.h"
#include "tessera/json/writer.h"
#include "tessera/log/log.h"
#include "tests/trovia/ui/command_fixture.h"

namespace trovia::ui {
namespace {

// Escapes a path for use as a JSON value, quotes included, so that a folder name holding quotes
// still yields a well-formed request.
std::string json_text(std::string_view text) {
  std::string out;
  tessera::json::append_quoted(out, text);
  return out;
}

class DesktopCommands : public testing::CommandFixture {
 protected:
  DesktopCommands() {
    // A terminal emulator the lookup finds, in a PATH of the test's own.
    std::filesystem::create_directories(dir_.sub("bin"));
    const std::string terminal = dir_.sub("bin/x-terminal-emulator");
    std::ofstream(terminal) << "#!/bin/sh\nexit 0\n";
    ::chmod(terminal.c_str(), 0755);
    // This one folder is the whole PATH, so the lookup gives the same result whichever terminals
    // the machine has installed.
    path_env_.set("PATH", dir_.sub("bin"));
    env_.process_env = &path_env_;
  }

  platform::MapEnvironment path_env_;
};

TEST_F(DesktopCommands, OpenCommandsPassTheFolderAsOneArgumentOrAsTheWorkingFolder) {
  // Spaces, quotes and everything a shell would act on.
  const std::string folder = dir_.sub("it's \"a\" b&c;d $(touch x) `touch y` | z");
  std::filesystem::create_directories(folder);
  // The file is never created: its folder has to come from the path text alone.
  const std::string file = folder + "/report.pdf";
  struct Row {
    const char* command;
    const char* key;
    std::string path;
    bool terminal;
  };
  // With "path" the command gets a file and opens the folder that holds it; with "kw" it gets the
  // folder itself. Both kinds of row therefore expect the same folder.
  const Row rows[] = {
      {"open_file", "path", file, false},
      {"open_file_path", "kw", folder, false},
      {"open_file_directory", "path", file, true},
      {"open_file_in_terminal", "kw", folder, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    // Clearing the record makes the count of one below apply to this row alone.
    launcher_.calls.clear();
    // Doubled braces are literal in the format, so the key kw gives {"kw":"..."}, with json_text
    // supplying the quotes round the value.
    EXPECT_EQ(ok(row.command, fmt::format(R"({{"{}":{}}})", row.key, json_text(row.path))), "null");
    ASSERT_EQ(launcher_.calls.size(), 1u);
    const platform::LaunchRequest& request = launcher_.calls[0].request;
    if (row.terminal) {
      EXPECT_EQ(request.program, dir_.sub("bin/x-terminal-emulator"));
      // The terminal gets the folder only as its working directory, so nothing in the name can be
      // taken for an option or a command.
      EXPECT_TRUE(request.args.empty());
      EXPECT_EQ(request.working_dir, folder);
      EXPECT_FALSE(launcher_.calls[0].waited);
    } else {
      EXPECT_EQ(request.program, "xdg-open");
      // A one-element list shows that the name arrived whole, not split at its spaces.
      EXPECT_EQ(request.args, std::vector<std::string>{folder});
      EXPECT_TRUE(launcher_.calls[0].waited);
    }
  }
}

TEST_F(DesktopCommands, OpenCommandsReplyEveryFailure) {
  // Each pair reads its own key only.
  for (auto [command, args, key] : {std::tuple{"open_file", R"({"kw":"/tmp"})", "path"},
                                    std::tuple{"open_file_path", R"({"path":"/tmp"})", "kw"},
                                    std::tuple{"open_file_directory", "{}", "path"},
                                    std::tuple{"open_file_in_terminal", R"({"kw":3})", "kw"}}) {
    CommandReply r = call(command, args);
    ASSERT_FALSE(r.has_value()) << command;
    EXPECT_NE(r.error().find(fmt::format("`{}` for command `{}`", key, command)), std::string::npos) << r.error();
  }
  // An empty path passes the key check, since it is a string, and fails later with a message of
  // its own.
  EXPECT_EQ(call("open_file", R"({"path":""})"), reply_error(R"(there is no folder to open for the path "")"));

  const std::string missing = "failed to execute process: No such file or directory (os error 2)";
  platform::MapEnvironment no_terminal({{"PATH", dir_.sub("nothing")}});
  env_.process_env = &no_terminal;
  EXPECT_EQ(call("open_file_in_terminal", R"({"kw":"/tmp"})"), reply_error(missing));
  launcher_.fail = true;  // no file manager
  EXPECT_EQ(call("open_file", R"({"path":"/tmp"})"), reply_error(missing));
  // The record is not cleared in this test, so an empty list covers every call above: neither a
  // rejected command nor a failed launch is recorded.
  EXPECT_TRUE(launcher_.calls.empty());
}

TEST_F(DesktopCommands, WindowVersionAndClipboardGoThroughTheApplication) {
  tessera::log::ScopedCapture capture(tessera::log::Level::Info);
  EXPECT_EQ(ok("is_window_visible"), "false");
  EXPECT_EQ(ok("show_main_window"), "null");
  EXPECT_EQ(app_.shown, 1);
  EXPECT_EQ(ok("is_window_visible"), "true");
  // Two visibility queries and one show have run by now, yet there is one message: asking for the
  // state logs nothing at this level.
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Main window is now visible"});
  EXPECT_EQ(ok("get_app_version"), R"("1.4.2-rc.1")");
  // The raw string carries JSON escapes, which the command must decode: the clipboard gets real
  // quotes and a real line break, and the UTF-8 character unchanged.
  EXPECT_EQ(ok("copy_to_clipboard", R"({"text":"a \"b\"\n名"})"), "null");
  EXPECT_EQ(app_.clipboard, "a \"b\"\n名");
}

TEST_F(DesktopCommands, WithoutAWindowEachCommandSaysSo) {
  HeadlessApp headless("0.2.8");
  env_.app = &headless;
  EXPECT_EQ(ok("get_app_version"), R"("0.2.8")");
  for (const char* command : {"show_main_window", "is_window_visible"}) {
    EXPECT_EQ(call(command), reply_error(kNeedsWindowText)) << command;
  }
  EXPECT_EQ(call("copy_to_clipboard", R"({"text":"x"})"), reply_error(kNeedsWindowText));

  HeadlessApp unversioned("");
  env_.app = &unversioned;
  CommandReply version = call("get_app_version");
  ASSERT_FALSE(version.has_value());
  EXPECT_NE(version.error().find("unknown"), std::string::npos);
  // A null application gives the same rejection as one without a window, so callers see one
  // message for both.
  env_.app = nullptr;
  EXPECT_EQ(call("show_main_window"), reply_error(kNeedsWindowText));
}

}  // namespace
}  // namespace trovia::ui
