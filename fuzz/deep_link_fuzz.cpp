// Deep links: a start's arguments (lines of the input) recognised as a link of our scheme,
// and any text redacted as the log writes it. A recognised link is one absolute URL of our
// scheme; the redacted form of a text of our scheme keeps nothing past the link's path: it
// is a prefix of the text without "?", "#", blanks or controls, then "?…" when it cut.
#include <string>
#include <string_view>
#include <vector>

#include "context/config/deep_link.h"
#include "context/config/plugin_config.h"
#include "fuzz/fuzz_input.h"
#include "src/shell/deep_links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trovia;
  const tessera::fuzz::FuzzInput in(data, size);
  std::string_view text = in.rest_text();
  std::vector<std::string> args;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos && args.size() < 4;) {
    args.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  args.emplace_back(text);

  shell::DeepLinks links;
  if (const auto link = links.take_arguments(args)) {
    if (args.size() != 1 || !context::is_absolute_url(*link) || context::url_scheme(*link) != context::DEEP_LINK_SCHEME) {
      __builtin_trap();
    }
  }
  (void)shell::redacted_argument_list(args);
  for (const std::string& arg : args) {
    const std::string redacted = shell::redact_deep_link(arg);
    std::string_view kept = redacted;
    const bool cut = kept.ends_with("?…");
    if (cut) kept.remove_suffix(std::string_view("?…").size());
    if (!std::string_view(arg).starts_with(kept)) __builtin_trap();
    if (redacted == arg) continue;
    // Changed only for a link of ours, and then cut at a place no query can hide behind.
    if (!cut) __builtin_trap();
    const std::size_t colon = kept.find(':');
    if (colon == std::string_view::npos) __builtin_trap();
    for (const char c : kept.substr(colon)) {
      const auto b = static_cast<unsigned char>(c);
      if (b == '?' || b == '#' || b <= 0x20 || b >= 0x7F) __builtin_trap();
    }
  }
  return 0;
}
