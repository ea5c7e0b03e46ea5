// The engine's storage interface.
//
// Every file of an index (segment files, meta.json, .managed.json, lock files) is
// created, read, replaced, deleted and locked through a Directory. Paths are relative
// to the directory's root; an index keeps its files flat in one folder.
//
// Two lock files guard an index folder:
//   ".tessera-writer.lock" (not waiting)  at most one index writer, in any process;
//   ".tessera-meta.lock"   (waiting)      garbage collection against readers opening
//                                         the segments that meta.json lists.
// Lock files are never deleted: deleting a held one would let a second holder in.
//
// Concurrency: every member is const and may be called from any number of threads
// at once, on one handle or on its copies (box_clone); an implementation guards
// the state its copies share itself and never calls back into the caller while
// holding it. A write handle (WritePtr) is used by one thread at a time. Waiting
// locks (meta_lock) block the calling thread until granted; the writer lock may be
// held while waiting for the meta lock (garbage collection by the writer), never
// the other way round. Watch callbacks run on the watch router's callback thread, in
// subscription order, never on the thread that changed the file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/directory/buffered_writer.h"
#include "tessera/directory/file_slice.h"
#include "tessera/directory/watch_event_router.h"

namespace tessera::directory {

// Failure of Directory::delete_file.
struct DeleteError {
  enum class Kind : std::uint8_t { FileDoesNotExist, IoError };
  Kind kind;
  std::filesystem::path filepath;
  std::optional<IoError> io_error;  // IoError only

  static DeleteError file_does_not_exist(std::filesystem::path path) {
    return {Kind::FileDoesNotExist, std::move(path), std::nullopt};
  }
  static DeleteError io(IoError error, std::filesystem::path filepath) {
    return {Kind::IoError, std::move(filepath), std::move(error)};
  }

  // FileDoesNotExist("a.idx"), or IoError { io_error: ..., filepath: "a.idx" }.
  void debug_to(std::string& out) const;
  std::string debug() const;
};

// Which lock file to take, and whether to wait for it.
struct LockSpec {
  std::filesystem::path filepath;
  bool blocking = false;
};

// ".tessera-writer.lock", not waiting: held by the index writer for its lifetime.
const LockSpec& index_writer_lock();
// ".tessera-meta.lock", waiting: held by garbage collection and by a reader opening
// the segments listed in meta.json.
const LockSpec& meta_lock();

// The guard of a granted lock; the lock is released when the guard is destroyed.
class DirectoryLock {
 public:
  // What a directory keeps alive for the lock's duration.
  class Held {
   public:
    virtual ~Held() = default;
  };

  explicit DirectoryLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
  DirectoryLock(DirectoryLock&&) noexcept = default;
  DirectoryLock& operator=(DirectoryLock&&) noexcept = default;

  // Releases the lock now rather than at destruction.
  void release() { held_.reset(); }

 private:
  std::unique_ptr<Held> held_;
};

class Directory {
 public:
  virtual ~Directory() = default;

  // A new handle on the same storage, sharing all state with this one.
  virtual std::unique_ptr<Directory> box_clone() const = 0;
  // Appends the directory's diagnostic text form.
  virtual void fmt(std::string& out) const = 0;

  // Read access to the whole current content of the file.
  virtual std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const = 0;
  // The file handle as a slice covering the whole file.
  virtual std::expected<FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const;
  // Removes the file (the operation the interface calls `delete`).
  virtual std::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const = 0;
  virtual std::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const = 0;
  // Creates a new file, failing when it exists. The file is complete only after
  // `terminate` of the handle.
  virtual std::expected<WritePtr, OpenWriteError> open_write(const std::filesystem::path& path) const = 0;
  // The whole content of a small file (meta.json, .managed.json).
  virtual std::expected<std::vector<std::uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const = 0;
  // Replaces the file's whole content; a reader sees the old or the new content, never a mix.
  virtual IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> data) const = 0;
  // Makes the folder's entries (files created, moved, removed) durable.
  virtual IoResult<void> sync_directory() const = 0;
  // Removes what interrupted atomic writes left behind (temporary files unchanged
  // for a while) and gives their names; storage that keeps no such files has none.
  virtual IoResult<std::vector<std::filesystem::path>> remove_stale_temp_files() const {
    return std::vector<std::filesystem::path>();
  }
  // An exclusive lock shared by all processes that open the same folder.
  virtual std::expected<DirectoryLock, LockError> acquire_lock(const LockSpec& spec) const = 0;
  // Calls `callback` whenever meta.json changes, while the handle is held.
  virtual Result<WatchHandle> watch(WatchCallback callback) const = 0;
  // Lets the system take back the resident pages of the files read through
  // memory maps (for an idle spell): the maps and the handles stay valid, and a
  // later read finds its pages in the system's file cache again. Storage that
  // holds its files in the process has nothing to give back.
  virtual void release_mapped_pages() const {}

  void debug_to(std::string& out) const { fmt(out); }
};

}  // namespace tessera::directory
