// What the build-time table generators of this folder share: stopping with a
// message, and writing their output so that a failed run leaves no partial file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace trovia::idx_store::tokenization::gen {

// Prints "<tool>: <message>" and ends the tool with status 1.
[[noreturn]] inline void fail(std::string_view tool, const std::string& message) {
  fmt::print(stderr, "{}: {}\n", tool, message);
  std::exit(1);
}

// Writes `bytes` to `path` through a temporary file beside it, renamed over it.
inline void write_output(std::string_view tool, const std::string& path, std::string_view bytes) {
  const std::string temp = path + ".tmp";
  FILE* file = std::fopen(temp.c_str(), "wb");
  if (file == nullptr) fail(tool, fmt::format("cannot write {}", temp));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fclose(file) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) fail(tool, fmt::format("cannot write {}", path));
}

}  // namespace trovia::idx_store::tokenization::gen
