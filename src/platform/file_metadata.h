// What the search results and the watcher read of a path: its times, size and
// whether it is a folder, links followed.
//
// On Linux the creation time is the file system's birth time (statx); where
// the file system keeps none it is the modification time. `is_dir` is true for
// a folder reached directly, false for a link to one (as for a Windows junction
// or folder link). A path that does not exist (ENOENT, ENOTDIR) is told apart
// from every other failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

namespace trovia::platform {

struct FileMetadata {
  std::chrono::system_clock::time_point created;
  std::chrono::system_clock::time_point modified;  // full resolution
  // The last change of the entry itself (contents, name, links or permissions);
  // unlike `modified` it cannot be set back by the user.
  std::chrono::system_clock::time_point status_changed;
  std::uint64_t size = 0;
  bool is_dir = false;
};

enum class MetadataFailure : std::uint8_t { NotFound, Other };

struct MetadataError {
  MetadataFailure failure = MetadataFailure::Other;
  std::error_code error;
};

std::expected<FileMetadata, MetadataError> file_metadata(const std::string& path);

// The size of what `path` names and whether it is a folder, links followed all
// the way (a link to a folder counts as a folder here); nullopt when it cannot be
// read.
struct PathSize {
  std::uint64_t size = 0;
  bool is_dir = false;
};
std::optional<PathSize> path_size(const std::string& path);

// Whole seconds since 1970-01-01 00:00:00 UTC, the fraction dropped; 0 for an
// earlier time.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);

}  // namespace trovia::platform
