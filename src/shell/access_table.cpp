/*
 * Decides whether a page's call may run and which scopes it gets. The table is built once, at
 * first use, with its grants sorted for binary search. A call is tested for its frame and origin,
 * then by kind of command, then for its grant and window; the first failed test gives the refusal
 * text. An accepted plugin call receives copies of its scopes.
 */
#include "src/shell/access_table.h"

#include <fmt/format.h>

#include <algorithm>

#include "context/config/app_context.h"

namespace trovia::shell {

namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

AccessTable build_table() {
  // The windows of our capability: "main" and the settings window the pages still name.
  const std::vector<std::string_view> windows = {context::MAIN_WINDOW_LABEL, "setting"};
  AccessTable table;
  // The plugin commands the pages call, and only those.
  for (std::string_view key : {
           "plugin:clipboard-manager|write_text",
           "plugin:deep-link|get_current",
           "plugin:dialog|confirm",
           "plugin:dialog|open",
           "plugin:event|listen",
           "plugin:event|unlisten",
           "plugin:oauth|cancel",
           "plugin:oauth|start",
           "plugin:opener|open_path",
           "plugin:opener|open_url",
           "plugin:process|restart",
           "plugin:updater|check",
           "plugin:updater|download_and_install",
           "plugin:window|internal_toggle_maximize",
           "plugin:window|start_dragging",
       }) {
    Grant grant{key, windows, std::nullopt};
    // The number must match an entry in command_scopes below; the other grants have none and run
    // with an empty command scope.
    if (key == "plugin:opener|open_path") grant.scope = 1;
    table.allowed.push_back(std::move(grant));
  }
  // check_access searches by halves, so the keys must be in order however the list above is
  // written.
  std::ranges::sort(table.allowed, {}, &Grant::key);
  table.command_scopes.emplace_back(1, Scope{{"**/*"}, {}});
  table.global_scopes.emplace_back("opener", Scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}});
  return table;
}

// Returns a pointer into the table, or null when the id has no scope.
const Scope* find_scope(const auto& scopes, const auto& id) {
  for (const auto& [key, scope] : scopes) {
    if (key == id) return &scope;
  }
  return nullptr;
}

}  // namespace

const AccessTable& access_table() {
  static const AccessTable table = build_table();
  return table;
}

bool is_plugin_command(std::string_view name) { return name.starts_with(PLUGIN_PREFIX); }

std::expected<AccessGrant, std::string> check_access(const AccessTable& table, std::string_view command,
                                                     const Caller& caller) {
  if (!caller.top_frame || !caller.own_origin) {
    return std::unexpected(fmt::format("command {} not allowed: the page is not one of ours", command));
  }
  if (!is_plugin_command(command)) {
    // Own commands are not looked up in the table; the window label alone decides.
    if (caller.window_label != context::MAIN_WINDOW_LABEL) {
      return std::unexpected(fmt::format("command {} not allowed on window {}", command, caller.window_label));
    }
    return AccessGrant{};
  }
  // The search gives the first key not below the command, which may be a different one, hence the
  // equality test.
  const auto it = std::ranges::lower_bound(table.allowed, command, {}, &Grant::key);
  if (it == table.allowed.end() || it->key != command) {
    return std::unexpected(fmt::format("command {} not allowed: it is granted to no page", command));
  }
  if (std::ranges::find(it->windows, caller.window_label) == it->windows.end()) {
    return std::unexpected(fmt::format("command {} not allowed on window {}", command, caller.window_label));
  }
  AccessGrant grant;
  if (it->scope) {
    if (const Scope* scope = find_scope(table.command_scopes, *it->scope)) grant.command_scope = *scope;
  }
  // For "plugin:opener|open_path" the bar is at 13 and the prefix is 7 long, so 6 characters are
  // taken: "opener". A plugin without a global scope keeps the empty one.
  const std::string_view plugin = command.substr(PLUGIN_PREFIX.size(), command.find('|') - PLUGIN_PREFIX.size());
  if (const Scope* scope = find_scope(table.global_scopes, plugin)) grant.global_scope = *scope;
  return grant;
}

}  // namespace trovia::shell
