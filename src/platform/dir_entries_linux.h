// The one loop that lists an open folder on Linux: getdents64 over a buffer,
// each record's length checked against what the kernel returned.
//
//   linux_dirent64, in the machine's byte order:
//     offset 0 d_ino (u64), 8 d_off (s64), 16 d_reclen (u16), 18 d_type (u8),
//     19 d_name (NUL-terminated), the record padded to 8 bytes
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace trovia::platform::linux_dir {

// The path of `name` in `folder`.
inline std::string join(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path += folder;
  if (!folder.ends_with('/')) path += '/';
  path += name;
  return path;
}

struct DirEntry {
  std::string_view name;
  std::uint64_t inode = 0;
  unsigned char type = DT_UNKNOWN;  // DT_DIR, DT_REG, DT_LNK, ... (resolved when the listing had none)
};

// Calls `each(const DirEntry&)` for every entry of the open folder `fd` except
// "." and ".."; `each` returns false to stop early. Returns the error that ended
// the listing, or no error.
template <typename Each>
std::error_code for_each_dir_entry(int fd, Each&& each) {
  alignas(8) char buffer[32 * 1024];
  constexpr std::size_t kHeader = 19;  // bytes before d_name
  for (;;) {
    long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::system_category());
    }
    if (got == 0) return {};
    std::size_t end = static_cast<std::size_t>(got);
    for (std::size_t at = 0; at < end;) {
      if (end - at < kHeader) return std::make_error_code(std::errc::io_error);
      std::uint16_t reclen = 0;
      std::memcpy(&reclen, buffer + at + 16, sizeof reclen);
      if (reclen <= kHeader || reclen > end - at) return std::make_error_code(std::errc::io_error);
      const char* name = buffer + at + kHeader;
      std::size_t name_len = ::strnlen(name, reclen - kHeader);
      DirEntry e;
      e.name = std::string_view(name, name_len);
      std::memcpy(&e.inode, buffer + at, sizeof e.inode);
      e.type = static_cast<unsigned char>(buffer[at + 18]);
      at += reclen;
      if (e.name == "." || e.name == ".." || e.name.empty()) continue;
      if (e.type == DT_UNKNOWN) {
        struct stat st;
        std::string owned(e.name);
        if (::fstatat(fd, owned.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
          e.type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      if (!each(static_cast<const DirEntry&>(e))) return {};
    }
  }
}

}  // namespace trovia::platform::linux_dir
