// Whole-file replacement that a reader, or a crash, never sees half done (POSIX).
//
//   1. create ".tmp" (or the caller's prefix) + 6 random letters or digits in the
//      target's own folder, new (O_EXCL), close-on-exec; up to 65,536 names are tried;
//   2. write every byte, fsync, close;
//   3. rename over the target (atomic on POSIX file systems);
//   4. fsync the folder, so that the new name itself is durable.
// On any failure before the rename the temporary file is removed (best effort) and
// the target keeps its old content. A process killed in between leaves the ".tmp"
// file behind (it is never a managed file); `remove_stale_temp_files` removes such
// files once they have not changed for a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "tessera/core/error.h"

namespace tessera::directory {

// The mode of every file the engine creates, whatever the umask lets through: an
// index holds the text of what it indexes, which is its owner's alone.
inline constexpr unsigned kNewFileMode = 0600;

// The system calls the atomic write makes. Tests override them to inject failures.
class AtomicWriteOps {
 public:
  virtual ~AtomicWriteOps() = default;
  virtual IoResult<void> write_all(int fd, std::span<const std::uint8_t> data);
  virtual IoResult<void> sync_file(int fd);
  virtual IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual IoResult<void> sync_folder(const std::filesystem::path& folder);
};

// The prefix of every temporary file name, and the number of random characters after it.
inline constexpr std::string_view kTempFilePrefix = ".tmp";
inline constexpr std::size_t kTempFileRandomChars = 6;

// Replaces the whole content of `full_path` with `data`. The temporary file's name is
// `temp_prefix` followed by the random characters.
IoResult<void> atomic_write_file(const std::filesystem::path& full_path, std::span<const std::uint8_t> data);
IoResult<void> atomic_write_file(const std::filesystem::path& full_path, std::span<const std::uint8_t> data,
                                 AtomicWriteOps& ops, std::string_view temp_prefix = kTempFilePrefix);

// Whether `name` has the form of an atomic write's temporary file: ".tmp" and six
// letters or digits.
bool is_temp_file_name(std::string_view name);

// A temporary file unchanged for this long is taken for one left by an interrupted
// write: a write in progress changes its file far more often.
inline constexpr std::chrono::seconds kStaleTempFileAge{60};

// Removes the temporary files of atomic writes directly in `folder` last modified
// at least `kStaleTempFileAge` before `now`; the names removed. A file that vanished
// meanwhile is skipped; a failure to list the folder or remove a file is returned.
IoResult<std::vector<std::filesystem::path>> remove_stale_temp_files(
    const std::filesystem::path& folder,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// Opens a folder and flushes its entries to stable storage.
IoResult<void> sync_folder(const std::filesystem::path& folder);

}  // namespace tessera::directory
