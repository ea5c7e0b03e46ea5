// Composite files: one physical file holding one sub-file per (field, index).
//
// The postings, positions, term dictionary, fast field and field norm files of
// a segment are composite. Their body (before the engine footer) is:
//
//   +----------------------+--------------------------------------+-------------+
//   | sub-file bodies      | offsets table                        | table len   |
//   | back to back, no     | VInt N, then N entries:              | u32 LE      |
//   | separators           |   VInt start delta | u32 LE field |  |             |
//   |                      |   VInt index                         |             |
//   +----------------------+--------------------------------------+-------------+
//
// Entries stand in ascending start offset, in registration order where starts
// are equal (a sub-file that received no bytes). The first delta is the first
// start; each later delta is the start minus the previous start. Sub-file k
// runs to the start of entry k + 1; the last one runs to the table.
//
// Example: field 0 with 10 bytes, then field 2 with 3 bytes:
//   <13 body bytes> 82 | 80 00 00 00 00 80 | 8A 02 00 00 00 80 | 0D 00 00 00
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tessera/common/counting_writer.h"
#include "tessera/core/error.h"
#include "tessera/directory/file_slice.h"
#include "tessera/common/write.h"

namespace tessera::directory {

// The address of a sub-file: a field number and an index within the field
// (0 for most structures; fast fields also use 1).
struct FileAddr {
  std::uint32_t field = 0;
  std::uint64_t index = 0;

  friend constexpr auto operator<=>(const FileAddr&, const FileAddr&) = default;
};

// Builds a composite file. One owner, one thread; consumed by close().
class CompositeWrite {
 public:
  // Over the write handle of a new file (buffered; terminating it appends the
  // engine footer).
  explicit CompositeWrite(std::unique_ptr<common::TerminatingWrite> file);

  CompositeWrite(CompositeWrite&&) noexcept = default;
  CompositeWrite& operator=(CompositeWrite&&) noexcept = default;

  // Starts sub-file (field, index) at the current byte count and returns the
  // writer its bytes go to. A sub-file must be complete before the next one is
  // registered; registering an address twice stops the program.
  common::CountingWriter& register_sub_file(std::uint32_t field, std::uint64_t index = 0);

  // Bytes written so far (the start of the next sub-file).
  std::uint64_t written_bytes() const { return writer_.written_bytes(); }

  // Writes the offsets table and its length, flushes and terminates the file.
  // The first error stops the sequence and is returned.
  IoResult<void> close() &&;

 private:
  common::CountingWriter writer_;
  std::vector<std::pair<FileAddr, std::uint64_t>> offsets_;  // registration order
  std::set<FileAddr> registered_;
};

// An opened composite file. Immutable; its slices may be read from any thread.
class CompositeFile {
 public:
  // A composite file without sub-files.
  CompositeFile() : data_(FileSlice::empty()) {}

  // Opens the body of a composite file (footer already removed).
  //   fewer than 4 bytes, a field number cut off:   IoError UnexpectedEof
  //   a VInt cut off:                               IoError InvalidData
  //   a table or a sub-file outside the body:       DataCorruption
  static Result<CompositeFile> open(const FileSlice& file);

  // Sub-file (field, 0), or none when it was never registered.
  std::optional<FileSlice> open_sub_file(std::uint32_t field) const {
    return open_sub_file_with_index(field, 0);
  }
  std::optional<FileSlice> open_sub_file_with_index(std::uint32_t field, std::uint64_t index) const;

  // The sub-file bodies (everything before the offsets table).
  const FileSlice& data() const { return data_; }
  // The addresses in the table, in ascending order.
  std::vector<FileAddr> addresses() const;

 private:
  CompositeFile(FileSlice data, std::map<FileAddr, std::pair<std::uint64_t, std::uint64_t>> ranges)
      : data_(std::move(data)), ranges_(std::move(ranges)) {}

  FileSlice data_;
  std::map<FileAddr, std::pair<std::uint64_t, std::uint64_t>> ranges_;  // [start, end) in data_
};

inline Result<CompositeFile> open_composite_file(const FileSlice& file) { return CompositeFile::open(file); }

}  // namespace tessera::directory
