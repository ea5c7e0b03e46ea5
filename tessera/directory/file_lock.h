// Exclusive whole-file locks shared by every process that opens the same folder (POSIX).
//
// The lock belongs to the open file description (an OFD lock), not to the process, so
// a second acquisition conflicts with the first in this process as in any other. After
// the lock is granted the descriptor is compared with what the path names now (device
// and inode); a lock file replaced in between is reopened and locked again.
//
// Lock files are never deleted. Should one be deleted by hand while held, the next
// acquirer would create and lock a fresh file; to keep it out, a holder also locks a
// guard file beside it ("<lock file>.guard", never deleted either) the same way, after
// the lock file, and an acquirer that finds the guard held counts the lock as held (or,
// waiting, waits for it in the kernel). The lock file and its guard are created
// readable and writable by their owner alone (a lock file found open to others is
// made so once locked), so no other user can open one to hold or block it; the kernel
// drops a lock with the holder's descriptor, so no stale lock outlives a holder.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tessera::directory {

// Holds a granted lock; releasing it (destruction) closes the descriptors, which ends
// the lock. The lock file stays.
class HeldFileLock {
 public:
  HeldFileLock(int fd, int guard_fd) : fd_(fd), guard_fd_(guard_fd) {}
  HeldFileLock(HeldFileLock&& other) noexcept;
  HeldFileLock& operator=(HeldFileLock&& other) noexcept;
  HeldFileLock(const HeldFileLock&) = delete;
  HeldFileLock& operator=(const HeldFileLock&) = delete;
  ~HeldFileLock();

 private:
  void release() noexcept;
  int fd_ = -1;
  int guard_fd_ = -1;
};

struct FileLockError {
  bool busy = false;     // held by another holder (non-waiting acquisition only)
  std::error_code code;  // when not busy: the failure of opening or waiting
};

// The suffix of a lock file's guard, and the guard of `lock_path`.
inline constexpr std::string_view kLockGuardSuffix = ".guard";
std::filesystem::path guard_path_of(const std::filesystem::path& lock_path);

// Opens (creating if missing, content untouched) and locks `lock_path`, then its guard. `blocking`
// waits in the kernel for the holder to let go; otherwise a held lock, and any other
// failure of the attempt, is `busy`.
std::expected<HeldFileLock, FileLockError> lock_file(const std::filesystem::path& lock_path, bool blocking);

}  // namespace tessera::directory
