// A page's message to the bridge: the first byte says who sends it (window, top frame, our
// origin), the rest is the message. It is decoded, checked against the access table, and a
// granted call's arguments are decoded as its plugin reads them. A frame that is not the top
// frame or a page of another origin is never granted anything; a granted plugin command is
// one the table lists; a URL the opener accepts is an absolute URL of a scheme it allows; a listener
// configuration has ports from 1 to 65535.
#include <algorithm>
#include <string>
#include <string_view>

#include "context/config/deep_link.h"
#include "fuzz/fuzz_input.h"
#include "src/oauth/redirect_listener.h"
#include "src/shell/access_table.h"
#include "src/shell/bridge.h"
#include "src/shell/opener.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trovia::shell;
  tessera::fuzz::FuzzInput in(data, size);
  const std::uint8_t who = in.take_u8();
  static constexpr std::string_view WINDOWS[] = {"main", "setting", "other"};
  const Caller caller{WINDOWS[(who & 3) % 3], (who & 4) != 0, (who & 8) != 0};
  const auto message = parse_page_message(in.rest_text());
  if (!message) return 0;
  const auto grant = check_access(access_table(), message->cmd, caller);
  if (!grant) return 0;
  if (!caller.top_frame || !caller.own_origin) __builtin_trap();
  if (!is_plugin_command(message->cmd)) {
    if (caller.window_label != "main") __builtin_trap();
    return 0;
  }
  const auto& allowed = access_table().allowed;
  if (std::none_of(allowed.begin(), allowed.end(), [&](const Grant& g) { return g.key == message->cmd; })) {
    __builtin_trap();
  }
  const tessera::json::Value* text = message->args.find(message->cmd == "plugin:opener|open_url" ? "url" : "path");
  const std::string arg = text != nullptr && text->is_string() ? text->str() : std::string();
  if (message->cmd == "plugin:opener|open_url") {
    const auto url = check_open_url(arg, *grant);
    if (url) {
      if (!trovia::context::is_absolute_url(*url)) __builtin_trap();
      const std::string scheme = trovia::context::url_scheme(*url);
      if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") __builtin_trap();
    }
  } else if (message->cmd == "plugin:opener|open_path") {
    const auto path = check_open_path(arg, *grant);
    if (path && !path->starts_with('/')) __builtin_trap();
  } else if (message->cmd == "plugin:oauth|start") {
    const auto config = trovia::oauth::listener_config_from_args(message->args);
    if (config && (config->ports.empty() ||
                   std::find(config->ports.begin(), config->ports.end(), 0) != config->ports.end())) {
      __builtin_trap();
    }
  }
  return 0;
}
