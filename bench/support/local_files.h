// This machine's own files as benchmark material: a sorted walk of a folder
// and a file's text, gzip files read decompressed (manual pages, most of
// /usr/share/doc). Needs zlib.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace trovia_bench {

// Every entry under `root`, folders sorted and read in order, appended to `out`
// until it holds `max` entries; unreadable folders are skipped.
inline void walk(const std::filesystem::path& root, std::vector<std::filesystem::directory_entry>& out,
                 std::size_t max = static_cast<std::size_t>(-1)) {
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> children;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) children.push_back(*it);
  std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
  for (const auto& child : children) {
    if (out.size() >= max) return;
    out.push_back(child);
    if (child.is_directory(ec) && !child.is_symlink(ec)) walk(child.path(), out, max);
  }
}

// The file's bytes, decompressed when it is gzip; nothing when unreadable.
inline std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string text;
  char buffer[65536];
  int n = 0;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  const bool failed = n < 0;
  gzclose(file);
  if (failed) return std::nullopt;
  return text;
}

}  // namespace trovia_bench
