/*
 * Cuts byte ranges out of shared file handles and reads them. A slice stores offsets into its
 * handle, so operations taking a range check it against the slice's length and then add start_. A
 * bad range stops the program when cutting but returns InvalidInput when reading.
 */
#include "tessera/directory/file_slice.h"

#include <fmt/format.h>

#include "tessera/core/poison_lock.h"

namespace tessera::directory {

IoResult<common::OwnedBytes> OwnedBytesHandle::read_bytes(std::uint64_t from, std::uint64_t to) const {
  if (from > to || to > bytes_.len()) {
    return std::unexpected(IoError(IoErrorKind::InvalidInput,
                                   fmt::format("range {}..{} outside the {} bytes of the file", from, to, bytes_.len())));
  }
  return bytes_.slice(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
}

// The length is taken through handle_, since the parameter has already been moved from.
FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle) : handle_(std::move(handle)) { end_ = handle_->len(); }

FileSlice::FileSlice(common::OwnedBytes bytes) : FileSlice(std::make_shared<const OwnedBytesHandle>(std::move(bytes))) {}

FileSlice FileSlice::empty() { return FileSlice(common::OwnedBytes()); }

FileSlice FileSlice::slice(std::uint64_t from, std::uint64_t to) const {
  if (from > to || to > len()) {
    core::abort_with(fmt::format("FileSlice::slice: range {}..{} outside a slice of {} bytes", from, to, len()));
  }
  // Slicing 5..8 out of a slice covering 10..30 gives 15..18 of the same handle.
  return FileSlice(handle_, start_ + from, start_ + to);
}

// Uses start_ + len() rather than end_, so a slice whose end lies below its start asks for an
// empty range.
IoResult<common::OwnedBytes> FileSlice::read_bytes() const { return handle_->read_bytes(start_, start_ + len()); }

IoResult<common::OwnedBytes> FileSlice::read_bytes_slice(std::uint64_t from, std::uint64_t to) const {
  // Checked first, so a range that breaks both rules reports the length error.
  if (to > len()) {
    return std::unexpected(IoError(
        IoErrorKind::InvalidInput, fmt::format("end of requested range exceeds the fileslice length ({} > {})", to, len())));
  }
  if (from > to) {
    return std::unexpected(
        IoError(IoErrorKind::InvalidInput, fmt::format("start of requested range is after its end ({} > {})", from, to)));
  }
  return handle_->read_bytes(start_ + from, start_ + to);
}

void FileSlice::debug_to(std::string& out) const {
  out += "FileSlice(";
  handle_->debug_to(out);
  fmt::format_to(std::back_inserter(out), ", {}..{})", start_, end_);
}

std::string FileSlice::debug() const {
  std::string out;
  debug_to(out);
  return out;
}

}  // namespace tessera::directory
