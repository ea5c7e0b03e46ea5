// The program's own file work: whole-file reads (also of system tables such as
// /proc and /sys), plain and atomic whole-file writes, and streams that lines are
// appended to (the log). Descriptors are opened close-on-exec, as every descriptor
// of this program is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/directory/atomic_write.h"

namespace trovia::platform {

// The file's bytes, at most `limit` of them; nullopt when it cannot be opened or
// read or is longer than `limit`.
std::optional<std::string> read_file(const std::string& path, std::size_t limit);
// All of the file's bytes, however many; the error is the operating system's.
std::expected<std::string, std::error_code> read_whole_file(const std::string& path);
// The file's bytes, at most `limit` of them (EFBIG when there are more); the error
// is the operating system's, so that a missing file (ENOENT) is told apart.
std::expected<std::string, std::error_code> read_file_at_most(const std::string& path, std::size_t limit);

// Which version of a file a path names, without reading it: the file itself
// (device and inode) and its size, modification and status-change times. Two
// equal versions are the same content unless the file was written again within
// the file system's timestamp granularity; `modified_ns` lets a caller tell such a
// recent version (see LazyUserSetting). nullopt when nothing can be examined there.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since 1970, UTC
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};
std::optional<FileVersion> file_version(const std::string& path);

// Files created here are owner-only (0600, src/platform/private_files.h), as are
// the folders replace_file_atomically creates.

// Creates or truncates `path` and writes `bytes` into it, without flushing to
// stable storage (a crash may leave the file short: for files that are only a
// hint, such as the crawl's progress). The error is the operating system's.
std::expected<void, std::error_code> write_file(const std::string& path, std::string_view bytes);

// Replaces `path` by `bytes` so that a reader, or a crash, finds either the old
// content or the new one, never a part of either: the bytes go to a new file
// "<file name>.tmp" + 6 random letters or digits in the same folder, are flushed to
// stable storage and renamed over `path`, and the folder is flushed. The folder is
// created when missing. On a failure before the rename no temporary file is left and
// `path` is as it was. `ops` makes the system calls (tests inject failures there).
tessera::IoResult<void> replace_file_atomically(const std::string& path, std::string_view bytes);
tessera::IoResult<void> replace_file_atomically(const std::string& path, std::string_view bytes,
                                                tessera::directory::AtomicWriteOps& ops);

// A stream that bytes are appended to: the process's standard output, or a file
// opened for appending (created when missing, mode 0600) and closed with the stream.
class AppendStream {
 public:
  static AppendStream standard_output();
  // The error is the operating system's.
  static std::expected<AppendStream, std::error_code> open_file(const std::string& path);

  AppendStream(AppendStream&& other) noexcept;
  AppendStream& operator=(AppendStream&&) = delete;
  AppendStream(const AppendStream&) = delete;
  ~AppendStream();

  // Writes every byte, in as few system calls as the system allows (one for a
  // line of a log, so that lines of several writers never mix). False when the
  // system refused a write; what was written before stays.
  bool write_all(std::string_view bytes);

 private:
  AppendStream(int fd, bool owned) : fd_(fd), owned_(owned) {}
  int fd_;
  bool owned_;
};

// A regular file opened for reading, for files the program did not make (the
// contents of crawled files). The open refuses what a crawled tree could use
// against its reader:
//   - a link anywhere in the path below the drive root it lies under (ELOOP),
//     and a ".." that climbs out of that root (EXDEV): what is read is what the
//     path names, never a file outside the crawled folders. Links in the root's
//     own path are followed (a "/home" that links to "/var/home", a root named
//     through a link); a path under no drive root but "/" may hold no link;
//   - anything but a regular file (EINVAL): a FIFO or a device is never waited
//     on; its type is checked before the open and again on the open descriptor,
//     which is opened without blocking, so a FIFO put in its place meanwhile is
//     refused too.
// The descriptor is close-on-exec and closed with the object.
class RegularFile {
 public:
  static std::expected<RegularFile, std::error_code> open(const std::string& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // The file's bytes from its start; EFBIG when there are more than `limit`.
  std::expected<std::string, std::error_code> read_all(std::size_t limit) const;

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// The drive roots RegularFile::open follows links above: the roots of the
// drives of system_drive_provider() the program indexes, listed once, at the
// first open that needs them. A crawl of other roots (and a test) names its
// roots here, each a folder ending in "/"; nullopt goes back to the system's.
void set_drive_roots_for_reading(std::optional<std::vector<std::string>> roots);

// Removes the file `path` (never a folder). The error is the operating system's.
std::expected<void, std::error_code> remove_file(const std::string& path);

// Marks a descriptor opened by a library close-on-exec, like every descriptor of
// this program; false when the system refused.
bool set_close_on_exec(int fd);

// "<message> (os error N)", the form log lines show an operating-system error in.
std::string os_error_text(const std::error_code& error);

}  // namespace trovia::platform
