// Which commands a page may call.
//
// A page calls two kinds of commands through the bridge: the program's own (search,
// get_theme, ...) and the shell's plugin commands, named "plugin:<plugin>|<command>".
// Every call is checked here before anything runs:
//
//   caller                                         own command   granted plugin command
//   top frame of window "main", page on our scheme  runs          runs
//   the same page in window "setting"               refused       runs
//   any other window                                refused       refused
//   a frame that is not the top frame               refused       refused
//   a page of another origin                        refused       refused
//
// A plugin command runs only when its key is in the table below and one of its grant's
// window patterns names the calling window; an unknown key and a key the table leaves out
// are refused alike. The table grants exactly the plugin commands the pages call.
//
// Thread safety: the table is constant; check_access may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trovia::shell {

// Where an invocation comes from.
struct Caller {
  std::string_view window_label;
  bool top_frame = false;
  bool own_origin = false;  // the page is served from our scheme
};

// What a granted plugin command may touch, as the plugin reads it.
struct Scope {
  std::vector<std::string_view> allow;
  std::vector<std::string_view> deny;
};

struct Grant {
  std::string_view key;  // "plugin:opener|open_path"
  std::vector<std::string_view> windows;
  std::optional<std::uint64_t> scope;  // a command scope of the table
};

struct AccessTable {
  std::vector<Grant> allowed;  // sorted by key, byte order
  // Command scopes by number, from 1.
  std::vector<std::pair<std::uint64_t, Scope>> command_scopes;
  // Global scopes by plugin name.
  std::vector<std::pair<std::string_view, Scope>> global_scopes;
};

// The table built into the program.
const AccessTable& access_table();

// What an accepted plugin call runs with: its command scope (joined over its grants)
// and its plugin's global scope. Empty for own commands.
struct AccessGrant {
  Scope command_scope;
  Scope global_scope;
};

// True for "plugin:<plugin>|<command>" names.
bool is_plugin_command(std::string_view name);

// Accepts the call or gives the text of its refusal.
std::expected<AccessGrant, std::string> check_access(const AccessTable& table, std::string_view command,
                                                     const Caller& caller);

}  // namespace trovia::shell
