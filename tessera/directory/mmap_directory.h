// A folder of the local file system whose files are read through memory maps.
//
// Copies share one state record: the canonical root path, a cache of weak references
// to the maps handed out (a file opened again while a reader still holds it is not
// mapped a second time; a map goes away with its last holder), and the meta.json
// watcher, stopped when the last copy is released. Empty files are never mapped.
//
// Writes go through an 8 KiB buffer to the file; `terminate` fsyncs it. Locks are
// whole-file OFD locks on files that stay in the folder (file_lock.h). Every
// descriptor is opened close-on-exec.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "tessera/core/error.h"
#include "tessera/directory/directory.h"

namespace tessera::directory {

class MmapDirectory final : public Directory {
 public:
  std::unique_ptr<Directory> box_clone() const override;
  // MmapDirectory("/canonical/root")
  void fmt(std::string& out) const override;

  std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  std::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override;
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  std::expected<WritePtr, OpenWriteError> open_write(const std::filesystem::path& path) const override;
  std::expected<std::vector<std::uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const override;
  IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> data) const override;
  IoResult<void> sync_directory() const override;
  IoResult<std::vector<std::filesystem::path>> remove_stale_temp_files() const override;
  std::expected<DirectoryLock, LockError> acquire_lock(const LockSpec& spec) const override;
  Result<WatchHandle> watch(WatchCallback callback) const override;
  // Drops this process's pages of every map still held (MADV_DONTNEED: the
  // maps are read-only and shared, so their bytes stay those of the files).
  void release_mapped_pages() const override;

  // The canonical absolute path of the folder.
  const std::filesystem::path& root_path() const;

  struct Inner;

 private:
  explicit MmapDirectory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  friend std::expected<MmapDirectory, OpenDirectoryError> open_mmap_directory(const std::filesystem::path&);

  std::shared_ptr<Inner> inner_;
};

// Opens an existing folder: DoesNotExist when the path cannot be examined,
// NotADirectory when it is not a folder (both with the path given).
std::expected<MmapDirectory, OpenDirectoryError> open_mmap_directory(const std::filesystem::path& directory_path);

}  // namespace tessera::directory
