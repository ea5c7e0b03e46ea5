// Read views of index files.
//
// A `FileHandle` is the fixed, immutable content of one readable file, shared by
// every slice cut from it. A `FileSlice` is a byte range [start, end) of a handle;
// sub-slices keep positions relative to the handle, never to their parent, and
// share it. `OwnedBytes` is the view that reads hand out: bytes plus a shared
// handle on their owner (a memory map, a buffer), so nothing is copied.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tessera/common/owned_bytes.h"
#include "tessera/core/error.h"

namespace tessera::directory {

// The readable content of a file. Safe to use from several threads at once.
class FileHandle {
 public:
  virtual ~FileHandle() = default;
  virtual std::uint64_t len() const = 0;
  bool is_empty() const { return len() == 0; }
  virtual void debug_to(std::string& out) const = 0;
  std::string debug() const {
    std::string out;
    debug_to(out);
    return out;
  }
  // The bytes [from, to) as a view (from <= to <= len()).
  virtual IoResult<common::OwnedBytes> read_bytes(std::uint64_t from, std::uint64_t to) const = 0;
};

// The handle over bytes already in memory (or mapped): reads are sub-views.
class OwnedBytesHandle final : public FileHandle {
 public:
  explicit OwnedBytesHandle(common::OwnedBytes bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t len() const override { return bytes_.len(); }
  void debug_to(std::string& out) const override { bytes_.debug_to(out); }
  IoResult<common::OwnedBytes> read_bytes(std::uint64_t from, std::uint64_t to) const override;
  const common::OwnedBytes& bytes() const { return bytes_; }

 private:
  common::OwnedBytes bytes_;
};

class FileSlice {
 public:
  // The whole handle.
  explicit FileSlice(std::shared_ptr<const FileHandle> handle);
  // The whole of an in-memory buffer.
  explicit FileSlice(common::OwnedBytes bytes);
  explicit FileSlice(std::vector<std::uint8_t> bytes) : FileSlice(common::OwnedBytes(std::move(bytes))) {}
  // [start, end) of a handle.
  FileSlice(std::shared_ptr<const FileHandle> handle, std::uint64_t start, std::uint64_t end)
      : handle_(std::move(handle)), start_(start), end_(end) {}
  // An empty slice over empty bytes.
  static FileSlice empty();

  // end - start, or 0 when end lies below start.
  std::uint64_t len() const { return end_ > start_ ? end_ - start_ : 0; }
  bool is_empty() const { return len() == 0; }
  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return end_; }
  const std::shared_ptr<const FileHandle>& handle() const { return handle_; }

  // Sub-slices relative to this slice; the range must lie inside it (a breach
  // stops the program: callers check lengths they take from file data).
  FileSlice slice(std::uint64_t from, std::uint64_t to) const;
  FileSlice slice_to(std::uint64_t n) const { return slice(0, n); }
  FileSlice slice_from(std::uint64_t n) const { return slice(n, len()); }
  std::pair<FileSlice, FileSlice> split(std::uint64_t p) const { return {slice_to(p), slice_from(p)}; }
  // The last n bytes (n <= len()).
  FileSlice slice_from_end(std::uint64_t n) const { return slice(len() - n, len()); }

  // The whole slice as bytes.
  IoResult<common::OwnedBytes> read_bytes() const;
  // [from, to) relative to the slice; to beyond the slice fails with "end of
  // requested range exceeds the fileslice length (to > len)".
  IoResult<common::OwnedBytes> read_bytes_slice(std::uint64_t from, std::uint64_t to) const;

  // FileSlice(<handle>, start..end)
  void debug_to(std::string& out) const;
  std::string debug() const;

 private:
  std::shared_ptr<const FileHandle> handle_;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
};

inline FileSlice file_slice_new(std::shared_ptr<const FileHandle> handle) { return FileSlice(std::move(handle)); }
inline FileSlice new_empty_file_slice() { return FileSlice::empty(); }
inline std::uint64_t file_slice_len(const FileSlice& slice) { return slice.len(); }

}  // namespace tessera::directory
