// Folder trees for the walk and scan tests and benchmarks: a regular tree of
// nested folders with a given number of files, and the (path, is folder) set that
// a plain recursive std::filesystem walk sees of a tree.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace tessera::testing {

// Creates `files` empty files below `root`, `per_folder` to a folder, in folders
// nested `fanout` wide ("d0/d3/f12.txt"); returns the number of folders made.
inline std::size_t make_file_tree(const std::filesystem::path& root, std::size_t files, std::size_t per_folder = 50,
                                  std::size_t fanout = 8) {
  std::filesystem::create_directories(root);
  std::size_t folders = 0;
  for (std::size_t f = 0; f < files; ++f) {
    std::size_t folder = f / per_folder;
    std::filesystem::path dir = root;
    // Folder number n lives at the path of its digits in base `fanout`.
    std::string digits;
    for (std::size_t n = folder + 1; n > 0; n /= fanout) digits.insert(digits.begin(), static_cast<char>('0' + n % fanout));
    for (char d : digits) dir /= std::string("d") + d;
    if (f % per_folder == 0) {
      std::filesystem::create_directories(dir);
      ++folders;
    }
    // Appended rather than concatenated: GCC 12 sees a C string before a temporary
    // overlap it (-Wrestrict).
    std::string name("f");
    name.append(std::to_string(f)).append(".txt");
    int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  return folders;
}

using PathSet = std::set<std::pair<std::string, bool>>;

// Every entry below `root` (the root itself included) as (path, is folder), the
// way std::filesystem walks it: links not followed, unreadable folders skipped,
// staying on the root's device.
inline PathSet filesystem_walk(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  PathSet out;
  out.insert({root.string(), fs::is_directory(fs::symlink_status(root))});
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    auto status = it->symlink_status();
    out.insert({it->path().string(), fs::is_directory(status)});
  }
  return out;
}

// While it lives, the calling thread (and the threads it starts) can no longer
// pass over file permissions, so that a folder without read permission is
// unreadable even to root.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutPermissionOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

}  // namespace tessera::testing
