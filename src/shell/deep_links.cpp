#include "src/shell/deep_links.h"

#include "context/config/deep_link.h"
#include "context/config/plugin_config.h"
#include "tessera/json/writer.h"

namespace trovia::shell {

std::optional<std::string> DeepLinks::take_arguments(std::span<const std::string> args) {
  const std::string_view schemes[] = {context::DEEP_LINK_SCHEME};
  std::optional<std::string> link = context::recognise_deep_link(args, schemes);
  if (link) {
    std::lock_guard lock(mutex_);
    current_ = link;
  }
  return link;
}

std::optional<std::string> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::string redact_deep_link(std::string_view arg) {
  const std::size_t colon = arg.find(':');
  if (colon == std::string_view::npos || !context::is_absolute_url(arg) ||
      context::url_scheme(arg) != context::DEEP_LINK_SCHEME) {
    return std::string(arg);
  }
  const std::size_t query = arg.find_first_of("?#");
  if (query == std::string_view::npos) return std::string(arg);
  std::string out(arg.substr(0, query));
  out.append("?…");
  return out;
}

std::string redacted_argument_list(std::span<const std::string> args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.append(", ");
    // The quoting of JSON strings is the debug form's: quotes, backslashes and controls escaped.
    tessera::json::append_quoted(out, redact_deep_link(args[i]));
  }
  out.push_back(']');
  return out;
}

}  // namespace trovia::shell
