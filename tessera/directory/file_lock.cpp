#include "tessera/directory/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace tessera::directory {
namespace {

// A file replaced again and again between our open and our lock is given up on.
constexpr int kMaxReplacedRetries = 1000;

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat by_fd {}, by_path {};
  if (::fstat(fd, &by_fd) != 0 || ::stat(path.c_str(), &by_path) != 0) return false;
  return by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

enum class Outcome { Locked, Busy, Failed };

// A lock file created readable by others (by an earlier version, or by hand) is made
// owner-only once we hold it: whoever can open it can hold a read lock on it.
void restrict_to_owner(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || (info.st_mode & 077) == 0 || info.st_uid != ::geteuid()) return;
  (void)::fchmod(fd, info.st_mode & 0700);
}

// Opens (creating with `mode` if missing) and write-locks the whole of `path` with an
// OFD lock, then checks that the path still names the locked file, relocking a file
// replaced in between. Busy only for a non-waiting attempt.
Outcome lock_one(const std::filesystem::path& path, bool blocking, ::mode_t mode, int& fd_out,
                  std::error_code& error) {
  for (int attempt = 0;; ++attempt) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
      error = last_error();
      return Outcome::Failed;
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;  // to the end of the file, however far it grows
    if (blocking) {
      int rc;
      while ((rc = ::fcntl(fd, F_OFD_SETLKW, &whole)) != 0 && errno == EINTR) {
      }
      if (rc != 0) {
        error = last_error();
        ::close(fd);
        return Outcome::Failed;
      }
    } else if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
      ::close(fd);
      return Outcome::Busy;
    }
    if (same_file(fd, path)) {
      restrict_to_owner(fd);
      fd_out = fd;
      return Outcome::Locked;
    }
    // The file we locked is no longer the one at the path: lock the new one instead.
    ::close(fd);
    if (attempt >= kMaxReplacedRetries) {
      if (!blocking) return Outcome::Busy;
      error = std::make_error_code(std::errc::resource_unavailable_try_again);
      return Outcome::Failed;
    }
  }
}

}  // namespace

std::filesystem::path guard_path_of(const std::filesystem::path& lock_path) {
  std::filesystem::path guard = lock_path;
  guard += kLockGuardSuffix;
  return guard;
}

HeldFileLock::HeldFileLock(HeldFileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), guard_fd_(std::exchange(other.guard_fd_, -1)) {}

HeldFileLock& HeldFileLock::operator=(HeldFileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    guard_fd_ = std::exchange(other.guard_fd_, -1);
  }
  return *this;
}

HeldFileLock::~HeldFileLock() { release(); }

void HeldFileLock::release() noexcept {
  // The guard goes first: an acquirer in between still finds the file lock held.
  if (guard_fd_ >= 0) ::close(std::exchange(guard_fd_, -1));
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<HeldFileLock, FileLockError> lock_file(const std::filesystem::path& lock_path, bool blocking) {
  int fd = -1;
  std::error_code error;
  switch (lock_one(lock_path, blocking, 0600, fd, error)) {
    case Outcome::Locked: break;
    case Outcome::Busy: return std::unexpected(FileLockError{true, {}});
    case Outcome::Failed: return std::unexpected(FileLockError{false, error});
  }
  // Always after the lock file, so two acquirers never wait for each other crosswise.
  int guard_fd = -1;
  switch (lock_one(guard_path_of(lock_path), blocking, 0600, guard_fd, error)) {
    case Outcome::Locked: return HeldFileLock(fd, guard_fd);
    case Outcome::Busy:
      ::close(fd);
      return std::unexpected(FileLockError{true, {}});
    case Outcome::Failed:
      ::close(fd);
      return std::unexpected(FileLockError{false, error});
  }
  return std::unexpected(FileLockError{false, std::make_error_code(std::errc::state_not_recoverable)});
}

}  // namespace tessera::directory
