#include "tessera/directory/file_lock.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace tessera::directory {
namespace {

// A file replaced again and again between our open and our lock is given up on.
constexpr int kMaxReplacedRetries = 1000;
// How long a waiting acquirer sleeps when only the socket guard is held, which
// happens only after a lock file was deleted under its holder.
constexpr auto kGuardPollInterval = std::chrono::milliseconds(20);

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

enum class Guard { Taken, Busy, Unavailable };

// Binds the abstract socket that stands for this lock; Busy when another holder has it.
// Unavailable when sockets cannot be used here: the file lock alone then decides.
Guard take_guard(const std::filesystem::path& lock_path, int& guard_fd) {
  struct stat folder {};
  std::filesystem::path parent = lock_path.parent_path();
  if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) return Guard::Unavailable;
  std::string name = fmt::format("tessera-lock/{:x}/{:x}/{:016x}", static_cast<std::uint64_t>(folder.st_dev),
                                 static_cast<std::uint64_t>(folder.st_ino), fnv1a(lock_path.filename().native()));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Guard::Unavailable;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL byte, then the name (not NUL-terminated).
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    guard_fd = fd;
    return Guard::Taken;
  }
  int error = errno;
  ::close(fd);
  return error == EADDRINUSE ? Guard::Busy : Guard::Unavailable;
}

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat by_fd {}, by_path {};
  if (::fstat(fd, &by_fd) != 0 || ::stat(path.c_str(), &by_path) != 0) return false;
  return by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

}  // namespace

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
  for (int attempt = 0;; ++attempt) {
    int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(FileLockError{false, std::error_code(errno, std::system_category())});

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
        int error = errno;
        ::close(fd);
        return std::unexpected(FileLockError{false, std::error_code(error, std::system_category())});
      }
    } else if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
      ::close(fd);
      return std::unexpected(FileLockError{true, {}});
    }

    if (!same_file(fd, lock_path)) {
      // The file we locked is no longer the one at the path: lock the new one instead.
      ::close(fd);
      if (attempt >= kMaxReplacedRetries) {
        if (!blocking) return std::unexpected(FileLockError{true, {}});
        return std::unexpected(FileLockError{false, std::make_error_code(std::errc::resource_unavailable_try_again)});
      }
      continue;
    }

    int guard_fd = -1;
    switch (take_guard(lock_path, guard_fd)) {
      case Guard::Taken:
      case Guard::Unavailable:
        return HeldFileLock(fd, guard_fd);
      case Guard::Busy:
        ::close(fd);
        if (!blocking) return std::unexpected(FileLockError{true, {}});
        std::this_thread::sleep_for(kGuardPollInterval);
        attempt = 0;
        continue;
    }
  }
}

}  // namespace tessera::directory
