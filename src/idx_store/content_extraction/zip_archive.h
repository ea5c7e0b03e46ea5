// Reading the members of a zip archive (Office Open XML packages) through
// libarchive's seekable zip reader, which starts from the central directory, in the
// archive module (src/zip/archive_module.h): opening an archive loads the module, and
// fails with the module's error when it cannot be loaded.
//
// libarchive visits members in the order of their data in the file; the order
// of the central directory, which is the package's own order of its parts, is
// read separately (`listed_position`) so that callers can put what they read
// back into that order. Each member can be read whole as UTF-8 text,
// decompressed (stored, deflate, bzip2, zstd, ...) into memory with a cap on its
// size, so that a small archive cannot inflate into an unbounded amount of memory.
//
// The central directory, as read for the listing (little-endian; every length
// and offset is checked against the file before use):
//
//   end record   "PK\5\6" disk(2) disk(2) count(2) total(2) size(4) offset(4) comment_len(2) comment
//                (found in the last 64 KiB + 22 bytes; a zip64 archive gives no listing)
//   each entry   "PK\1\2" 24 bytes of versions, flags, method, time, crc, sizes,
//                name_len(2) extra_len(2) comment_len(2) 12 bytes, name, extra, comment
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/file_io.h"
#include "src/zip/archive_module.h"

namespace trovia::idx_store::content_extraction {

class ZipArchive {
 public:
  // One member as listed: its name, and whether it can be opened at all (an
  // encrypted member cannot).
  struct Member {
    std::string name;
    bool readable = true;
  };

  // Reads the open file as a zip archive, from its start (the file is only
  // read, through its descriptor, and must outlive the archive). Error: it is
  // not a zip archive. Members larger than `member_limit` bytes once
  // decompressed are refused when read.
  static std::expected<ZipArchive, std::string> open(const platform::RegularFile& file, std::uint64_t member_limit);

  // The next member, nullopt after the last; an error when the listing itself
  // is damaged (no member can be reached after it).
  std::expected<std::optional<Member>, std::string> next_member();

  // Advances to the member named `name`. Errors: there is none, or the listing
  // is damaged before it.
  std::expected<void, std::string> find_member(std::string_view name);

  // Where the central directory lists the member named `name` (its first entry
  // of that name); nullopt when the listing could not be read or lacks it.
  std::optional<std::size_t> listed_position(std::string_view name) const;

  // The current member's bytes, which must be UTF-8. Errors: damaged data, a
  // checksum mismatch, more than the member limit, bytes that are not UTF-8.
  std::expected<std::string, std::string> read_text();

 private:
  ZipArchive(const zip::ArchiveCalls& calls, zip::ZipReadingHandle handle, std::uint64_t limit,
             std::vector<std::string> listing)
      : calls_(&calls), handle_(std::move(handle)), limit_(limit), listing_(std::move(listing)) {}

  const zip::ArchiveCalls* calls_;
  zip::ZipReadingHandle handle_;
  std::uint64_t limit_;
  std::vector<std::string> listing_;  // member names in central-directory order
};

}  // namespace trovia::idx_store::content_extraction
