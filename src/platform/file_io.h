// Small whole-file reads for system tables (/proc, /sys) and plain whole-file
// writes. Descriptors are opened close-on-exec, as every descriptor of this
// program is.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace trovia::platform {

// The file's bytes, at most `limit` of them; nullopt when it cannot be opened or
// read or is longer than `limit`.
std::optional<std::string> read_file(const std::string& path, std::size_t limit);

// Creates or truncates `path` and writes `bytes` into it, without flushing to
// stable storage (a crash may leave the file short: for files that are only a
// hint, such as the crawl's progress). The error is the operating system's.
std::expected<void, std::error_code> write_file(const std::string& path, std::string_view bytes);

// "<message> (os error N)", the form log lines show an operating-system error in.
std::string os_error_text(const std::error_code& error);

}  // namespace trovia::platform
