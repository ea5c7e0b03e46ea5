/*
 * Replaces a file's whole content by way of a temporary sibling, and clears out siblings that an
 * interrupted replacement left behind. atomic_write_file gets a fresh sibling from
 * create_temp_file, then passes the data through an AtomicWriteOps in a fixed order: write, sync,
 * rename, folder sync. A failure up to and including the rename unlinks the sibling.
 * remove_stale_temp_files deletes only what is_temp_file_name accepts, so that check has to stay
 * in step with how temp_name builds names.
 */
#include "tessera/directory/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "tessera/core/debug_fmt.h"
#include "tessera/core/os.h"

namespace tessera::directory {
namespace {

constexpr int kMaxTempAttempts = 1 << 16;
// Shared by temp_name and is_temp_file_name, so a change here also changes which leftovers are
// recognised. With 62 characters in 6 places there are about 56.8 billion names.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// An I/O error whose message names the path it happened at.
IoError at_path(const IoError& error, const std::filesystem::path& path) {
  return IoError(error.kind(), error.message() + " at path " + core::quoted(path.native()));
}

// Each thread seeds its own generator on first use, so drawing names needs no lock.
std::mt19937_64& temp_name_source() {
  thread_local std::mt19937_64 source = [] {
    std::uint64_t seed[4] = {};
    // A failure leaves what was read; the process id and the address below still vary.
    static_cast<void>(core::os::random_bytes(std::span(reinterpret_cast<std::uint8_t*>(seed), sizeof seed)));
    std::seed_seq seq{seed[0], seed[1], seed[2], seed[3], static_cast<std::uint64_t>(::getpid()),
                      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&seed))};
    return std::mt19937_64(seq);
  }();
  return source;
}

std::string temp_name(std::string_view prefix) {
  std::string name(prefix);
  // Both bounds are inclusive, hence the minus one: the indexes run from 0 to 61.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  for (std::size_t i = 0; i < kTempFileRandomChars; ++i) name += kAlphabet[pick(temp_name_source())];
  return name;
}

struct TempFile {
  int fd;
  std::filesystem::path path;
};

IoResult<TempFile> create_temp_file(const std::filesystem::path& folder, std::string_view prefix) {
  for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
    std::filesystem::path path = folder / temp_name(prefix);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (fd >= 0) return TempFile{fd, std::move(path)};
    int error = errno;
    // A taken name or an interrupting signal costs one attempt and leads to a new random name; any
    // other error, such as a missing folder, would only repeat and is returned at once.
    if (error == EEXIST || error == EADDRINUSE || error == EINTR) continue;
    return std::unexpected(at_path(IoError::from_errno(error), path));
  }
  return std::unexpected(
      at_path(IoError(IoErrorKind::AlreadyExists, "too many temporary files exist"), folder));
}

}  // namespace

bool is_temp_file_name(std::string_view name) {
  // The length must match exactly, 4 + 6 = 10 bytes: ".tmpAb3xY9" passes, ".tmpAb3xY" and
  // ".tmp-b3xY9" do not. Files made with a different temp_prefix never match, so the cleanup
  // leaves them alone.
  if (!name.starts_with(kTempFilePrefix) || name.size() != kTempFilePrefix.size() + kTempFileRandomChars) return false;
  return name.substr(kTempFilePrefix.size()).find_first_not_of(kAlphabet) == std::string_view::npos;
}

IoResult<std::vector<std::filesystem::path>> remove_stale_temp_files(const std::filesystem::path& folder,
                                                                     std::filesystem::file_time_type now) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return std::unexpected(at_path(IoError::from_errno(ec.value()), folder));
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::filesystem::path name = entry.path().filename();
    if (!is_temp_file_name(name.native()) || !entry.is_regular_file(ec)) continue;
    const std::filesystem::file_time_type changed = entry.last_write_time(ec);
    // A file whose time cannot be read is kept. So is one dated after `now`, since its age comes
    // out negative; an age of exactly 60 seconds is old enough to remove.
    if (ec || now - changed < kStaleTempFileAge) continue;
    if (::unlink(entry.path().c_str()) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(at_path(IoError::from_errno(errno), entry.path()));
    }
    removed.push_back(name);
  }
  return removed;
}

IoResult<void> AtomicWriteOps::write_all(int fd, std::span<const std::uint8_t> data) {
  // write may accept only part of the data, so the span shrinks by what was taken: 10 bytes with 4
  // accepted leave 6 for the next round. Empty data succeeds without a call.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    // Without this check, a call that accepts nothing would keep the loop running forever.
    if (n == 0) return std::unexpected(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<void> AtomicWriteOps::sync_file(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

IoResult<void> AtomicWriteOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

IoResult<void> AtomicWriteOps::sync_folder(const std::filesystem::path& folder) {
  return directory::sync_folder(folder);
}

IoResult<void> sync_folder(const std::filesystem::path& folder) {
  // A folder cannot be opened for writing on POSIX; fsync of a read-only descriptor
  // flushes its entries all the same.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int error = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(IoError::from_errno(error));
  return {};
}

IoResult<void> atomic_write_file(const std::filesystem::path& full_path, std::span<const std::uint8_t> data) {
  AtomicWriteOps ops;
  return atomic_write_file(full_path, data, ops);
}

IoResult<void> atomic_write_file(const std::filesystem::path& full_path, std::span<const std::uint8_t> data,
                                 AtomicWriteOps& ops, std::string_view temp_prefix) {
  std::filesystem::path folder = full_path.parent_path();
  // A bare "a.json" has an empty parent path and "dir/" has no file name; both are turned away
  // before anything is created.
  if (folder.empty() || !full_path.has_filename()) {
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "Path " + core::quoted(full_path.native()) +
                                                                  " does not have parent directory."));
  }
  auto temp = create_temp_file(folder, temp_prefix);
  if (!temp) return std::unexpected(std::move(temp.error()));

  auto discard = [&](IoError error) -> IoResult<void> {
    ::unlink(temp->path.c_str());  // best effort
    return std::unexpected(std::move(error));
  };
  if (auto written = ops.write_all(temp->fd, data); !written) {
    ::close(temp->fd);
    return discard(at_path(written.error(), temp->path));
  }
  if (auto synced = ops.sync_file(temp->fd); !synced) {
    ::close(temp->fd);
    return discard(at_path(synced.error(), temp->path));
  }
  // An interrupted close is not retried: on Linux the descriptor is already released, and its
  // number may by then belong to another thread's file. The data was synced above, so the
  // replacement goes on.
  if (::close(temp->fd) != 0 && errno != EINTR) return discard(at_path(IoError::from_errno(errno), temp->path));
  // Once this succeeds the temporary path no longer exists, so a folder sync error is returned
  // without discard, and the caller sees a failure although full_path already has the new content.
  if (auto renamed = ops.rename(temp->path, full_path); !renamed) return discard(std::move(renamed.error()));
  // The new content is in place; make its name durable too.
  return ops.sync_folder(folder);
}

}  // namespace tessera::directory
