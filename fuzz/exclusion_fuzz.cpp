// The exclusion matcher: entries and a path, lines of the input (the last line is
// the path, the ones before it the entries). Any entry compiles or is refused, and
// any path is decided; an entry of visible ASCII that begins the path as stored
// excludes it.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "src/user_setting/exclude.h"
#include "tessera/log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trovia::user_setting;
  const tessera::fuzz::FuzzInput in(data, size);
  std::string_view text = in.rest_text();
  std::vector<std::string> entries;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos && entries.size() < 8;) {
    entries.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  const std::string_view path = text;
  tessera::log::ScopedCapture quiet(tessera::log::Level::Warn);  // "Invalid glob pattern" lines
  for (const std::string& entry : entries) (void)normalize_exclude_pattern(entry);
  const bool excluded = exclude_glob_set(entries, path);
  const std::string stored = normalize_exclude_entry(path);
  for (const std::string& entry : entries) {
    const bool visible = !entry.empty() && std::all_of(entry.begin(), entry.end(), [](char c) { return c > ' ' && c < 127; });
    if (visible && stored.starts_with(entry) && !excluded) __builtin_trap();
  }
  return 0;
}
