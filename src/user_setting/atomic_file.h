// Whole-file reads and replacements for the settings file. A replacement writes a
// temporary file in the same folder, flushes it to stable storage and renames it
// over the target, so that a crash leaves either the old file or the new one,
// never a part of either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trovia::user_setting {

// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::string& path);

// Fault injection for tests: the write of the temporary file fails with an I/O
// error once `fail_after_bytes` bytes have been written.
struct WriteFault {
  std::size_t fail_after_bytes = 0;
};

// Replaces `path` by `bytes`, creating its folder when missing. False on any
// failure, after which `path` is as it was and no temporary file is left.
bool replace_file_atomically(const std::string& path, std::string_view bytes, const WriteFault* fault = nullptr);

}  // namespace trovia::user_setting
