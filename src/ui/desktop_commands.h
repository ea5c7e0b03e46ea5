// The commands that reach the desktop: the main window, the version, the
// clipboard, and the four that open a folder in the file manager or a terminal.
//
// Window, version and clipboard go through CommandEnv::app. A failure that the
// handle reports is replied as an error: the desktop shell reports none for a
// show or focus that did not take (those are ignored), but the handle of
// `trovia --invoke`, which has no window, reports every window and clipboard
// operation (kNeedsWindowText), and its caller must learn that nothing happened.
//
// The open commands hand the path, unchanged, to utils::open_in_explorer or
// utils::open_in_terminal through CommandEnv::launcher. The file manager is waited
// for; the terminal is not (it is the window itself). A launcher that cannot
// start its program, or a path with no folder to open, is replied as an error.
#pragma once

#include <expected>
#include <string>

#include "src/ui/command.h"

namespace trovia::ui {

// The application's version text (Semantic Versioning), or the reason it is not
// known: no application handle, or a build without the built-in context.
std::expected<std::string, std::string> app_version(const CommandEnv& env);

CommandReply show_main_window(CommandEnv& env, const Args& args);
CommandReply is_window_visible(CommandEnv& env, const Args& args);
CommandReply get_app_version(CommandEnv& env, const Args& args);
CommandReply copy_to_clipboard(CommandEnv& env, const Args& args);

// The folder of `path` in the file manager.
CommandReply open_file(CommandEnv& env, const Args& args);       // key `path`
CommandReply open_file_path(CommandEnv& env, const Args& args);  // key `kw`
// A terminal whose working folder is the folder of the path.
CommandReply open_file_directory(CommandEnv& env, const Args& args);    // key `path`
CommandReply open_file_in_terminal(CommandEnv& env, const Args& args);  // key `kw`

}  // namespace trovia::ui
