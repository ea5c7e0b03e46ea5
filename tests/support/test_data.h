// Files checked in beside the tests (golden files, damaged inputs), read whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::testing {

// The whole file as text; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bytes of a file under the source tree, by its path from the repository root
// ("tests/tessera/fst/data/x.bin").
inline std::vector<std::uint8_t> source_file_bytes(std::string_view relative) {
  const auto text = read_file(std::filesystem::path(TROVIA_SOURCE_DIR) / relative);
  return {text.begin(), text.end()};
}

}  // namespace tessera::testing
