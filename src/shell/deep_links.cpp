#include "src/shell/deep_links.h"

#include <algorithm>
#include <cctype>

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
  // The scheme is read loosely, so that a malformed link of ours (a blank, a bad escape, text
  // in front) is hidden as well as a well-formed one.
  std::size_t begin = 0;
  while (begin < arg.size() && static_cast<unsigned char>(arg[begin]) <= 0x20) ++begin;
  const std::size_t colon = arg.find(':', begin);
  if (colon == std::string_view::npos) return std::string(arg);
  const std::string_view scheme = arg.substr(begin, colon - begin);
  const std::string_view ours = context::DEEP_LINK_SCHEME;
  const bool same = scheme.size() == ours.size() &&
                    std::equal(scheme.begin(), scheme.end(), ours.begin(), [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
                    });
  if (!same) return std::string(arg);
  // Kept: the link up to its query, fragment or first byte that no well-formed link has there.
  std::size_t end = colon + 1;
  while (end < arg.size()) {
    const auto c = static_cast<unsigned char>(arg[end]);
    if (c == '?' || c == '#' || c <= 0x20 || c >= 0x7F) break;
    ++end;
  }
  if (end == arg.size()) return std::string(arg);
  std::string out(arg.substr(0, end));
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
