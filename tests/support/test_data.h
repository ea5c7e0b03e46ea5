// Whole files for tests: those checked in beside the tests (golden files,
// damaged inputs) and those a test writes itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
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

// Replaces the file with `text`.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The bytes of a text, as a copy and as a view.
inline std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Bytes read as text.
inline std::string text_of(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The bytes of a file under the source tree, by its path from the repository root
// ("tests/tessera/fst/data/x.bin").
inline std::vector<std::uint8_t> source_file_bytes(std::string_view relative) {
  const auto text = read_file(std::filesystem::path(TROVIA_SOURCE_DIR) / relative);
  return {text.begin(), text.end()};
}

}  // namespace tessera::testing
