#include "src/platform/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace trovia::platform {

namespace {

std::error_code errno_code(int code) { return std::error_code(code, std::system_category()); }

constexpr mode_t kShared = S_IRWXG | S_IRWXO;

// Deep enough for any tree the program writes; a deeper one is left as it is
// below this depth rather than exhausting descriptors.
constexpr int kMaxDepth = 64;

// Strips the shared bits of every entry of the open folder `dir`, descending
// into folders; records the first failure in `first`.
void privatize_entries(int dir, int depth, std::error_code& first) {
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    if (!first) first = errno_code(errno);
    ::close(dir);
    return;
  }
  auto note = [&first](int code) {
    if (!first && code != ENOENT) first = errno_code(code);
  };
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      note(errno);
      continue;
    }
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(dir, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        note(errno);
        continue;
      }
      // Checked again on the open folder: it is the one whose mode changes.
      struct stat opened {};
      if (::fstat(child, &opened) == 0 && (opened.st_mode & kShared) != 0 &&
          ::fchmod(child, opened.st_mode & 07777 & ~kShared) != 0) {
        note(errno);
      }
      if (depth < kMaxDepth) {
        privatize_entries(child, depth + 1, first);
      } else {
        ::close(child);
      }
      continue;
    }
    // Not a folder nor a link: fchmodat follows nothing for a name that is no link
    // (the folder is the owner's alone, so none can be swapped in meanwhile).
    if ((st.st_mode & kShared) != 0 && ::fchmodat(dir, entry->d_name, st.st_mode & 07777 & ~kShared, 0) != 0) {
      note(errno);
    }
  }
  ::closedir(listing);
}

}  // namespace

std::expected<void, std::error_code> create_private_directories(const std::string& path) {
  if (path.empty()) return std::unexpected(errno_code(ENOENT));
  // Each prefix that ends before a slash, then the whole path.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), kPrivateFolderMode) != 0) {
      const int code = errno;
      struct stat st {};
      if (code != EEXIST) return std::unexpected(errno_code(code));
      if (::stat(prefix.c_str(), &st) != 0) return std::unexpected(errno_code(errno));
      if (!S_ISDIR(st.st_mode)) return std::unexpected(errno_code(ENOTDIR));
    }
    if (end == std::string::npos) return {};
  }
}

std::expected<void, std::error_code> make_tree_private(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(errno_code(errno));
  std::error_code first;
  if (::fchmod(dir, kPrivateFolderMode) != 0) first = errno_code(errno);
  privatize_entries(dir, 0, first);
  if (first) return std::unexpected(first);
  return {};
}

}  // namespace trovia::platform
