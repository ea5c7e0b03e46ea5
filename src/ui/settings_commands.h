// The settings commands: one getter and one setter per field of UserSetting that
// the front end's settings page shows, over CommandEnv::settings.
//
// Getters take the lock shared and copy the field out; setters take it
// exclusively, then the advisory lock of preference.json, re-read the file
// (another process, such as `trovia --invoke`, may have changed it), replace
// their field and save before letting go, so a getter started meanwhile waits
// for the save and no change made elsewhere is written over. A save that fails leaves the
// new value in memory, logs an Error line and is replied as an error ("cannot save
// the settings to <path>: <reason>"), which `trovia --invoke` exits 1 with. A poisoned
// settings lock (a task failed while changing them) is replied as kPoisonedLockText
// by every command here and changes nothing; the program and the other commands
// go on.
#pragma once

#include "src/ui/command.h"

namespace trovia::ui {

CommandReply get_theme(CommandEnv& env, const Args& args);
CommandReply change_theme(CommandEnv& env, const Args& args);
CommandReply get_lang(CommandEnv& env, const Args& args);
CommandReply change_lang(CommandEnv& env, const Args& args);
CommandReply get_server_url(CommandEnv& env, const Args& args);
CommandReply change_server_url(CommandEnv& env, const Args& args);
CommandReply get_max_search_results(CommandEnv& env, const Args& args);
CommandReply change_max_search_results(CommandEnv& env, const Args& args);
CommandReply get_max_read_content_file_size(CommandEnv& env, const Args& args);
CommandReply change_max_read_content_file_size(CommandEnv& env, const Args& args);
CommandReply get_index_file_content(CommandEnv& env, const Args& args);
CommandReply change_index_file_content(CommandEnv& env, const Args& args);
CommandReply get_exclude_paths(CommandEnv& env, const Args& args);
// Replies 0 when the path was added, 1 when not: the path is "/", its stored
// form (normalize_exclude_entry) is empty, or that form is listed already.
CommandReply add_exclude_path(CommandEnv& env, const Args& args);
// Removes every entry equal to the text as received and saves, also when none was.
CommandReply remove_exclude_path(CommandEnv& env, const Args& args);
// True exactly when ext["auto_update"] reads as the 8-bit number 1 ("1", "01", "+1").
CommandReply get_auto_update(CommandEnv& env, const Args& args);
// Stores "1" or "0" under ext["auto_update"].
CommandReply set_auto_update(CommandEnv& env, const Args& args);

// The reading of ext["auto_update"]: an optional "+", then one or more ASCII
// digits and nothing else, at most 255; true when that number is 1.
bool auto_update_enabled(std::string_view value);

}  // namespace trovia::ui
