/*
 * Implements the storage-independent parts of the directory interface: error text, the two lock
 * descriptions and a default open_read built on the virtual get_file_handle.
 */
#include "tessera/directory/directory.h"

#include "tessera/core/debug_fmt.h"

namespace tessera::directory {

void DeleteError::debug_to(std::string& out) const {
  if (kind == Kind::FileDoesNotExist) {
    core::debug_tuple(out, "FileDoesNotExist").field(filepath).finish();
  } else {
    // Relies on io_error being set for this kind, as DeleteError::io does.
    core::debug_struct(out, "IoError").field("io_error", *io_error).field("filepath", filepath).finish();
  }
}

std::string DeleteError::debug() const {
  std::string out;
  debug_to(out);
  return out;
}

const LockSpec& index_writer_lock() {
  // Initialised once, even under concurrent first calls, and never destroyed, so the reference
  // stays valid during program exit.
  static const LockSpec* spec = new LockSpec{".tessera-writer.lock", false};
  return *spec;
}

const LockSpec& meta_lock() {
  static const LockSpec* spec = new LockSpec{".tessera-meta.lock", true};
  return *spec;
}

std::expected<FileSlice, OpenReadError> Directory::open_read(const std::filesystem::path& path) const {
  auto handle = get_file_handle(path);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return FileSlice(std::move(*handle));
}

}  // namespace tessera::directory
