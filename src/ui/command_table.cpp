/*
 * Binds each command name to the function that answers it. The array is fixed at compile time, and
 * command_table hands out a view of it, from which a CommandDispatcher fills its lookup map. A new
 * command needs the header that declares its body and a row at its sorted place.
 */
#include "src/ui/command_table.h"

#include <algorithm>
#include <array>

#include "src/ui/desktop_commands.h"
#include "src/ui/indexing_commands.h"
#include "src/ui/log_commands.h"
#include "src/ui/password_commands.h"
#include "src/ui/search_commands.h"
#include "src/ui/settings_commands.h"
#include "src/ui/token_commands.h"

namespace trovia::ui {
namespace {

constexpr auto kCommands = std::to_array<Command>({
    {"add_exclude_path", add_exclude_path},
    {"change_index_file_content", change_index_file_content},
    {"change_lang", change_lang},
    {"change_max_read_content_file_size", change_max_read_content_file_size},
    {"change_max_search_results", change_max_search_results},
    {"change_server_url", change_server_url},
    {"change_theme", change_theme},
    {"clear_stored_tokens", clear_stored_tokens},
    {"copy_to_clipboard", copy_to_clipboard},
    {"delete_remembered_password", delete_remembered_password},
    {"get_app_version", get_app_version},
    {"get_auto_update", get_auto_update},
    {"get_current_log_file", get_current_log_file},
    {"get_exclude_paths", get_exclude_paths},
    {"get_index_file_content", get_index_file_content},
    {"get_lang", get_lang},
    {"get_max_read_content_file_size", get_max_read_content_file_size},
    {"get_max_search_results", get_max_search_results},
    {"get_remembered_password", get_remembered_password},
    {"get_server_url", get_server_url},
    {"get_stored_token", get_stored_token},
    {"get_theme", get_theme},
    {"is_window_visible", is_window_visible},
    {"log_from_frontend", log_from_frontend},
    {"open_file", open_file},
    {"open_file_directory", open_file_directory},
    {"open_file_in_terminal", open_file_in_terminal},
    {"open_file_path", open_file_path},
    {"reindex", reindex},
    {"remove_exclude_path", remove_exclude_path},
    {"save_remembered_password", save_remembered_password},
    {"search", search},
    {"search_content", search_content},
    {"search_local_paginated", search_local_paginated},
    {"set_auto_update", set_auto_update},
    {"show_main_window", show_main_window},
    {"start_indexing", start_indexing},
    {"store_token", store_token},
    {"suggest", suggest},
    {"upload_logs", upload_logs},
    {"walk_metrics", walk_metrics},
});

// Looks for a neighbouring pair whose left name is greater than or equal to the right one; finding
// none proves strictly ascending order, which also rules out duplicates. A prefix sorts first, so
// "search" must stand before "search_content".
static_assert(std::ranges::adjacent_find(kCommands, std::ranges::greater_equal{}, &Command::name) == kCommands.end(),
              "the command table must be sorted by name, each name once");

}  // namespace

// The view and the names in it stay valid for the whole run. CommandDispatcher relies on this, as
// its map keeps the names as string_view keys without copying the text.
std::span<const Command> command_table() { return kCommands; }

}  // namespace trovia::ui
