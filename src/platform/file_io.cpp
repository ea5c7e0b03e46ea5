#include "src/platform/file_io.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "src/platform/drives.h"
#include "src/platform/private_files.h"

namespace trovia::platform {

namespace {

std::unexpected<std::error_code> io_failure(int code) { return std::unexpected(std::error_code(code, std::system_category())); }

// The bytes of `fd` from offset 0 (its own offset is left alone); EFBIG when there
// are more than `limit`.
std::expected<std::string, std::error_code> pread_at_most(int fd, std::size_t limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(errno);
    }
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > limit) return io_failure(EFBIG);
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// The file's bytes; EFBIG when there are more than `limit`.
std::expected<std::string, std::error_code> read_at_most(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_failure(errno);
  auto bytes = pread_at_most(fd, limit);
  ::close(fd);
  return bytes;
}

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;

// openat2 of `path` from `dir` with kReadFlags and `resolve`: the descriptor,
// or -1 with errno, ENOSYS where the kernel lacks openat2 or a sandbox filters
// it (EPERM).
int openat2_for_reading(int dir, const char* path, std::uint64_t resolve) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = kReadFlags;
  how.resolve = resolve;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;  // EAGAIN: a rename raced the lookup
    if (errno == EPERM) errno = ENOSYS;
    return -1;
  }
#else
  (void)dir, (void)path, (void)resolve;
  errno = ENOSYS;
  return -1;
#endif
}

std::mutex reading_roots_mutex;
std::shared_ptr<const std::vector<std::string>> reading_roots_list;  // null: not listed yet

std::shared_ptr<const std::vector<std::string>> reading_roots() {
  std::lock_guard lock(reading_roots_mutex);
  if (!reading_roots_list) {
    std::vector<std::string> roots;
    for (Drive& drive : system_drive_provider().drives())
      if (is_indexed_drive_type(drive.type)) roots.push_back(std::move(drive.root));
    reading_roots_list = std::make_shared<const std::vector<std::string>>(std::move(roots));
  }
  return reading_roots_list;
}

// The longest of the drive roots (other than "/") that `path` lies below.
std::optional<std::string> drive_root_above(const std::string& path) {
  const auto roots = reading_roots();
  const std::string* best = nullptr;
  for (const std::string& root : *roots)
    if (root.size() > 1 && path.size() > root.size() && path.starts_with(root) && (!best || root.size() > best->size()))
      best = &root;
  if (!best) return std::nullopt;
  return *best;
}

// Opens `path` read-only, non-blocking, without following a link below its
// drive root (in any component; where the kernel lacks openat2, in the last).
// Links in the root's own path are followed: the first try refuses every link,
// and only when it met one is the rest opened again beneath the root, reached
// with its links followed, so a path without links costs nothing more.
int open_without_links(const std::string& path) {
  constexpr std::uint64_t kNoLinks = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = openat2_for_reading(AT_FDCWD, path.c_str(), kNoLinks);
  if (fd >= 0) return fd;
  if (errno == ENOSYS) return ::open(path.c_str(), kReadFlags);
  if (errno != ELOOP) return -1;
  const std::optional<std::string> root = drive_root_above(path);
  if (!root) {
    errno = ELOOP;
    return -1;
  }
  const int root_fd = ::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return -1;
  fd = openat2_for_reading(root_fd, path.c_str() + root->size(), RESOLVE_BENEATH | kNoLinks);
  const int code = errno;
  ::close(root_fd);
  errno = code;
  return fd;
}

}  // namespace

std::expected<std::string, std::error_code> read_file_at_most(const std::string& path, std::size_t limit) {
  return read_at_most(path, limit);
}

std::optional<FileVersion> file_version(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileVersion{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::optional<std::string> read_file(const std::string& path, std::size_t limit) {
  auto bytes = read_at_most(path, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<std::string, std::error_code> read_whole_file(const std::string& path) {
  return read_at_most(path, std::string().max_size());
}

std::expected<void, std::error_code> write_file(const std::string& path, std::string_view bytes) {
  // Overwrite in place and cut the rest, rather than opening with O_TRUNC: on
  // ext4 a truncate-on-open of a file with data makes the close wait for the
  // new data to reach the disk.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  auto fail = [fd] {
    std::error_code error(errno, std::system_category());
    ::close(fd);
    return std::unexpected(error);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return fail();
  if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

tessera::IoResult<void> replace_file_atomically(const std::string& path, std::string_view bytes) {
  tessera::directory::AtomicWriteOps ops;
  return replace_file_atomically(path, bytes, ops);
}

tessera::IoResult<void> replace_file_atomically(const std::string& path, std::string_view bytes,
                                                tessera::directory::AtomicWriteOps& ops) {
  std::filesystem::path target(path);
  if (!target.has_parent_path()) target = std::filesystem::path(".") / target;
  (void)create_private_directories(target.parent_path().string());  // a failure shows in the write
  const std::string temp_prefix = target.filename().string() + ".tmp";
  return tessera::directory::atomic_write_file(
      target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), ops, temp_prefix);
}

AppendStream AppendStream::standard_output() { return AppendStream(STDOUT_FILENO, false); }

std::expected<AppendStream, std::error_code> AppendStream::open_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return AppendStream(fd, true);
}

AppendStream::AppendStream(AppendStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)) {}

AppendStream::~AppendStream() {
  if (owned_) ::close(fd_);
}

bool AppendStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<RegularFile, std::error_code> RegularFile::open(const std::string& path) {
  // The type is looked at first, so that a device or a FIFO is not even opened
  // (opening some devices does something); the check on the descriptor closes
  // the gap between the two.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return io_failure(errno);
  if (S_ISLNK(st.st_mode)) return io_failure(ELOOP);
  if (!S_ISREG(st.st_mode)) return io_failure(EINVAL);
  const int fd = open_without_links(path);
  if (fd < 0) return io_failure(errno);
  int code = 0;
  if (::fstat(fd, &st) != 0) {
    code = errno;
  } else if (!S_ISREG(st.st_mode)) {
    code = EINVAL;
  } else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    code = errno;
  }
  if (code != 0) {
    ::close(fd);
    return io_failure(code);
  }
  return RegularFile(fd, static_cast<std::uint64_t>(st.st_size));
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::string, std::error_code> RegularFile::read_all(std::size_t limit) const {
  return pread_at_most(fd_, limit);
}

std::expected<void, std::error_code> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

void set_drive_roots_for_reading(std::optional<std::vector<std::string>> roots) {
  std::shared_ptr<const std::vector<std::string>> list;
  if (roots) {
    for (std::string& root : *roots)
      if (!root.ends_with('/')) root.push_back('/');
    list = std::make_shared<const std::vector<std::string>>(std::move(*roots));
  }
  std::lock_guard lock(reading_roots_mutex);
  reading_roots_list = std::move(list);
}

bool set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace trovia::platform
