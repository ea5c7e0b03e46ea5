// Small whole-file reads for system tables (/proc, /sys). Descriptors are opened
// close-on-exec, as every descriptor of this program is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace trovia::platform {

// The file's bytes, at most `limit` of them; nullopt when it cannot be opened or
// read or is longer than `limit`.
std::optional<std::string> read_file(const std::string& path, std::size_t limit);

}  // namespace trovia::platform
