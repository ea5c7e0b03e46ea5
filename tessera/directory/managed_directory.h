// A directory that keeps track of the files the engine creates in it.
//
// It wraps another directory and adds three things:
//   - every file created through it (open_write, atomic_write) is recorded in the
//     managed set, saved whole to ".managed.json" (a JSON array of paths and a line
//     feed, e.g. ["meta.json","0a1b.idx"]), so that garbage collection can later
//     delete the files no segment uses any more;
//   - open_write appends the file footer at terminate; open_read checks and strips it;
//   - garbage_collect deletes the managed files outside a given living set.
// Names that begin with "." (.managed.json, the lock files, ".tmp" files) are never
// managed. Copies share the managed set.
//
// Concurrency: every call may run on any thread, on copies too. The managed set
// (`meta_informations_`, a PoisonLock shared by all copies) is taken
//   - exclusively by register_managed_file, which keeps it while it rewrites
//     .managed.json, so two saves never interleave and the file on disk always
//     lists a set that existed; and by garbage_collect's last phase, which drops
//     the deleted paths and saves;
//   - shared by managed_paths, and by garbage_collect's first phase, which lists
//     the living files under the meta lock.
// Deletions themselves run with neither lock held. A poisoned set stops the
// program, except in managed_paths, which reads what is there.
//
// Lock order: the managed-set lock first, ".tessera-meta.lock" second; the meta lock
// is released first.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/core/poison_lock.h"
#include "tessera/directory/directory.h"
#include "tessera/json/error.h"

namespace tessera::directory {

// The file listing the managed paths, and the index metadata file.
const std::filesystem::path& managed_filepath();  // ".managed.json"
const std::filesystem::path& meta_filepath();     // "meta.json"

// The managed paths, compared as paths (both separators, case significant).
struct MetaInformation {
  // Comparison key -> the path as first registered.
  std::map<std::string, std::filesystem::path> managed_paths;
};

struct GcReport {
  std::vector<std::filesystem::path> deleted;  // deleted now, or found already gone
  std::vector<std::filesystem::path> failed;   // deletion failed; tried again next time
};

class ManagedDirectory final : public Directory {
 public:
  std::unique_ptr<Directory> box_clone() const override;
  void fmt(std::string& out) const override;

  // The body of the file (without its footer), as a handle.
  std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  // The footer-checked body of the file.
  std::expected<FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const override;
  // Forwarded; the path stays managed.
  std::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override;
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  // Registers the path, then a handle that appends the footer at terminate.
  std::expected<WritePtr, OpenWriteError> open_write(const std::filesystem::path& path) const override;
  std::expected<std::vector<std::uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const override;
  // Registers the path, then writes without a footer.
  IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> data) const override;
  IoResult<void> sync_directory() const override;
  // Forwarded.
  IoResult<std::vector<std::filesystem::path>> remove_stale_temp_files() const override;
  std::expected<DirectoryLock, LockError> acquire_lock(const LockSpec& spec) const override;
  Result<WatchHandle> watch(WatchCallback callback) const override;
  // Forwarded.
  void release_mapped_pages() const override;

  // Adds a path to the managed set, rewriting .managed.json when the set changed and
  // syncing the folder when it is the set's first path.
  IoResult<void> register_managed_file(const std::filesystem::path& path) const;

  // Deletes every managed file that `living_files` (called once, under the meta lock)
  // does not list, then the temporary files that interrupted atomic writes left.
  Result<GcReport> garbage_collect(const std::function<std::vector<std::filesystem::path>()>& living_files) const;

  // The managed paths now, in the set's order.
  std::vector<std::filesystem::path> managed_paths() const;

 private:
  using SharedMeta = core::PoisonLock<MetaInformation>;
  ManagedDirectory(std::unique_ptr<Directory> directory, std::shared_ptr<SharedMeta> meta)
      : directory_(std::move(directory)), meta_informations_(std::move(meta)) {}
  friend Result<ManagedDirectory> wrap_managed_directory(std::unique_ptr<Directory> directory);

  std::unique_ptr<Directory> directory_;
  std::shared_ptr<SharedMeta> meta_informations_;
};

// Wraps `directory`, starting from the set in its .managed.json (empty when missing).
// An unreadable .managed.json is DataCorruption.
Result<ManagedDirectory> wrap_managed_directory(std::unique_ptr<Directory> directory);

// The bytes of .managed.json for a set; fails on a path that is not valid UTF-8.
IoResult<std::string> encode_managed_paths(const MetaInformation& meta);
// The set a .managed.json holds (invalid UTF-8 replaced by U+FFFD first).
json::Result<MetaInformation> decode_managed_paths(std::string_view text);

}  // namespace tessera::directory
