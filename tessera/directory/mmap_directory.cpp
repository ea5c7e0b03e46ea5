#include "tessera/directory/mmap_directory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "tessera/core/debug_fmt.h"
#include "tessera/core/os.h"
#include "tessera/core/poison_lock.h"
#include "tessera/directory/atomic_write.h"
#include "tessera/directory/file_lock.h"
#include "tessera/directory/file_watcher.h"
#include "tessera/directory/path_key.h"
#include "tessera/log/log.h"

namespace tessera::directory {
namespace {

constexpr const char* kMmapTarget = "tessera::directory::mmap_directory";

// One read-only map of a whole file, unmapped with its last holder.
struct MmapRegion {
  void* address;
  std::size_t length;
  MmapRegion(void* a, std::size_t l) : address(a), length(l) {}
  MmapRegion(const MmapRegion&) = delete;
  MmapRegion& operator=(const MmapRegion&) = delete;
  ~MmapRegion() { ::munmap(address, length); }
};

std::shared_ptr<const FileHandle> handle_over(const std::shared_ptr<const MmapRegion>& region) {
  std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(region->address), region->length);
  return std::make_shared<OwnedBytesHandle>(common::OwnedBytes(std::shared_ptr<const void>(region), bytes));
}

// Every this many bytes a writer asks the system to start writing out what it
// has written so far (whole pages only, the last one may still change), so
// that the fsync of terminate finds most of a large file on disk already
// instead of waiting for all of it.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

// The raw writer of a file: writes go straight to the descriptor; terminate fsyncs.
class SafeFileWriter final : public common::TerminatingWrite {
 public:
  explicit SafeFileWriter(int fd) : fd_(fd) {}
  ~SafeFileWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }
  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) return std::unexpected(IoError::from_errno(errno));
    written_ += static_cast<std::uint64_t>(n);
    if (written_ - written_back_ >= kWritebackStep) start_writeback();
    return static_cast<std::size_t>(n);
  }
  using common::Write::write_all;
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override {
    int rc = ::fsync(fd_);
    int error = errno;
    int fd = std::exchange(fd_, -1);
    if (rc != 0) {
      ::close(fd);
      return std::unexpected(IoError::from_errno(error));
    }
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    return {};
  }

 private:
  // A hint: its failure changes nothing, terminate still syncs everything.
  void start_writeback() {
#ifdef SYNC_FILE_RANGE_WRITE
    const std::uint64_t page = core::os::page_size();
    const std::uint64_t end = written_ / page * page;
    (void)::sync_file_range(fd_, static_cast<off_t>(written_back_), static_cast<off_t>(end - written_back_),
                            SYNC_FILE_RANGE_WRITE);
    written_back_ = end;
#else
    written_back_ = written_;
#endif
  }

  int fd_;
  std::uint64_t written_ = 0;       // bytes written, from the file's start
  std::uint64_t written_back_ = 0;  // bytes whose writing out has been started
};

// A granted lock: the file lock and the lock's relative path, for the release line.
class MmapLockHeld final : public DirectoryLock::Held {
 public:
  MmapLockHeld(HeldFileLock lock, std::filesystem::path filepath)
      : lock_(std::move(lock)), filepath_(std::move(filepath)) {}
  ~MmapLockHeld() override { LOG_DEBUG(kMmapTarget, "Releasing lock {}", core::quoted(filepath_.native())); }

 private:
  HeldFileLock lock_;
  std::filesystem::path filepath_;
};

IoResult<std::vector<std::uint8_t>> read_all(int fd) {
  std::vector<std::uint8_t> content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return content;
    content.insert(content.end(), buffer, buffer + n);
  }
}

// Paths name files of the folder itself: the engine only writes flat names. Names can
// come from files (.managed.json, meta.json), so anything else is refused: an absolute
// path or a ".." component would reach outside the folder, and a name with a separator
// could pass through a symbolic link inside it ("lnk/victim.txt"). A flat name may
// still be a link: files are opened without following one, and deleting one removes
// the link alone. Spellings of a flat name ("./seg.idx") are its name.
IoResult<std::filesystem::path> join_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  const std::filesystem::path normal = path.lexically_normal();
  const std::string& name = normal.native();
  const bool flat = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
  if (!flat) {
    return std::unexpected(IoError(IoErrorKind::InvalidInput,
                                   "Path " + core::quoted(path.native()) + " is not inside the directory."));
  }
  return root / normal;
}

}  // namespace

struct MmapDirectory::Inner {
  explicit Inner(std::filesystem::path root) : root_path(std::move(root)), watcher(root_path / "meta.json") {}

  std::filesystem::path root_path;
  // Full path (as a path key) -> the map handed out for it, if still held somewhere.
  core::PoisonLock<std::unordered_map<std::string, std::weak_ptr<const MmapRegion>>> mmap_cache;
  MetaFileWatcher watcher;
};

std::expected<MmapDirectory, OpenDirectoryError> open_mmap_directory(const std::filesystem::path& directory_path) {
  struct stat info {};
  if (::stat(directory_path.c_str(), &info) != 0) return std::unexpected(OpenDirectoryError::does_not_exist(directory_path));
  char* canonical = ::realpath(directory_path.c_str(), nullptr);
  if (canonical == nullptr) {
    return std::unexpected(OpenDirectoryError::io(IoError::from_errno(errno), directory_path));
  }
  std::filesystem::path root(canonical);
  std::free(canonical);
  if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::unexpected(OpenDirectoryError::not_a_directory(directory_path));
  }
  return MmapDirectory(std::make_shared<MmapDirectory::Inner>(std::move(root)));
}

const std::filesystem::path& MmapDirectory::root_path() const { return inner_->root_path; }

std::unique_ptr<Directory> MmapDirectory::box_clone() const { return std::unique_ptr<Directory>(new MmapDirectory(inner_)); }

void MmapDirectory::fmt(std::string& out) const {
  out += "MmapDirectory(";
  core::append_quoted(out, inner_->root_path.native());
  out += ')';
}

std::expected<std::shared_ptr<const FileHandle>, OpenReadError> MmapDirectory::get_file_handle(
    const std::filesystem::path& path) const {
  LOG_DEBUG(kMmapTarget, "Open Read {}", core::quoted(path.native()));
  auto joined = join_inside(inner_->root_path, path);
  if (!joined) return std::unexpected(OpenReadError::io(std::move(joined.error()), path));
  const std::filesystem::path& full_path = *joined;

  auto poisoned = [&] {
    return std::unexpected(OpenReadError::io(
        IoError::other("Failed to acquired write lock on mmap cache while reading " + core::quoted(path.native())),
        path));
  };
  std::string key = path_key(full_path.native());
  {
    // A map some reader still holds is shared under the read lock alone.
    auto cache = inner_->mmap_cache.read();
    if (!cache) return poisoned();
    if (auto found = (*cache)->find(key); found != (*cache)->end()) {
      if (auto region = found->second.lock()) return handle_over(region);
    }
  }
  // Opening and mapping run under the write lock, one call after the other.
  auto cache = inner_->mmap_cache.lock();
  if (!cache) return poisoned();
  auto& entries = **cache;
  if (auto found = entries.find(key); found != entries.end()) {
    if (auto region = found->second.lock()) return handle_over(region);
    entries.erase(found);
  }

  int fd = ::open(full_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) return std::unexpected(OpenReadError::file_does_not_exist(full_path));
    return std::unexpected(OpenReadError::io(IoError::from_errno(error), full_path));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(OpenReadError::io(IoError::from_errno(error), full_path));
  }
  if (info.st_size == 0) {
    ::close(fd);
    return std::make_shared<OwnedBytesHandle>(common::OwnedBytes());
  }
  auto length = static_cast<std::size_t>(info.st_size);
  void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  int error = errno;
  ::close(fd);  // the map stays valid on its own
  if (address == MAP_FAILED) return std::unexpected(OpenReadError::io(IoError::from_errno(error), full_path));

  auto region = std::make_shared<const MmapRegion>(address, length);
  entries[key] = region;
  return handle_over(region);
}

std::expected<void, DeleteError> MmapDirectory::delete_file(const std::filesystem::path& path) const {
  auto joined = join_inside(inner_->root_path, path);
  if (!joined) return std::unexpected(DeleteError::io(std::move(joined.error()), path));
  const std::filesystem::path& full_path = *joined;
  if (::unlink(full_path.c_str()) == 0) return {};
  int error = errno;
  if (error == ENOENT) return std::unexpected(DeleteError::file_does_not_exist(path));
  return std::unexpected(DeleteError::io(IoError::from_errno(error), path));
}

std::expected<bool, OpenReadError> MmapDirectory::exists(const std::filesystem::path& path) const {
  struct stat info {};
  auto joined = join_inside(inner_->root_path, path);
  return joined && ::lstat(joined->c_str(), &info) == 0;
}

std::expected<WritePtr, OpenWriteError> MmapDirectory::open_write(const std::filesystem::path& path) const {
  LOG_DEBUG(kMmapTarget, "Open Write {}", core::quoted(path.native()));
  auto joined = join_inside(inner_->root_path, path);
  if (!joined) return std::unexpected(OpenWriteError::io(std::move(joined.error()), path));
  const std::filesystem::path& full_path = *joined;
  int fd = ::open(full_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kNewFileMode);
  if (fd < 0) {
    int error = errno;
    if (error == EEXIST) return std::unexpected(OpenWriteError::file_already_exists(path));
    return std::unexpected(OpenWriteError::io(IoError::from_errno(error), path));
  }
  return std::make_unique<BufferedWriter>(std::make_unique<SafeFileWriter>(fd), kWriteBufferSize);
}

std::expected<std::vector<std::uint8_t>, OpenReadError> MmapDirectory::atomic_read(
    const std::filesystem::path& path) const {
  auto joined = join_inside(inner_->root_path, path);
  if (!joined) return std::unexpected(OpenReadError::io(std::move(joined.error()), path));
  int fd = ::open(joined->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT) return std::unexpected(OpenReadError::file_does_not_exist(path));
    return std::unexpected(OpenReadError::io(IoError::from_errno(error), path));
  }
  auto content = read_all(fd);
  ::close(fd);
  if (!content) return std::unexpected(OpenReadError::io(std::move(content.error()), path));
  return std::move(*content);
}

IoResult<void> MmapDirectory::atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> data) const {
  LOG_DEBUG(kMmapTarget, "Atomic Write {}", core::quoted(path.native()));
  auto joined = join_inside(inner_->root_path, path);
  if (!joined) return std::unexpected(std::move(joined.error()));
  return atomic_write_file(*joined, data);
}

IoResult<void> MmapDirectory::sync_directory() const { return sync_folder(inner_->root_path); }

IoResult<std::vector<std::filesystem::path>> MmapDirectory::remove_stale_temp_files() const {
  return directory::remove_stale_temp_files(inner_->root_path);
}

std::expected<DirectoryLock, LockError> MmapDirectory::acquire_lock(const LockSpec& spec) const {
  auto joined = join_inside(inner_->root_path, spec.filepath);
  if (!joined) return std::unexpected(LockError::io(std::move(joined.error())));
  auto lock = lock_file(*joined, spec.blocking);
  if (!lock) {
    if (lock.error().busy) return std::unexpected(LockError::lock_busy());
    return std::unexpected(LockError::io(IoError::from_errno(lock.error().code.value())));
  }
  return DirectoryLock(std::make_unique<MmapLockHeld>(std::move(*lock), spec.filepath));
}

Result<WatchHandle> MmapDirectory::watch(WatchCallback callback) const {
  return open_meta_watcher(inner_->watcher, std::move(callback));
}

void MmapDirectory::release_mapped_pages() const {
  std::vector<std::shared_ptr<const MmapRegion>> held;
  {
    auto cache = inner_->mmap_cache.read_or_recover();
    for (const auto& [key, region] : *cache)
      if (auto live = region.lock()) held.push_back(std::move(live));
  }
  // Readers may go on meanwhile: a page they touch is faulted in again.
  for (const auto& region : held) (void)::madvise(region->address, region->length, MADV_DONTNEED);
}

}  // namespace tessera::directory
