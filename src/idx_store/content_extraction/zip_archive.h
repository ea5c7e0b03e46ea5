// Reading the members of a zip archive (Office Open XML packages) through
// libarchive's seekable zip reader, which starts from the central directory.
//
// Members are visited in the order the archive lists them; each can be read
// whole as UTF-8 text, decompressed (stored, deflate, bzip2, zstd, ...) into
// memory with a cap on its size, so that a small archive cannot inflate into an
// unbounded amount of memory.
#pragma once

#include <archive.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace trovia::idx_store::content_extraction {

class ZipArchive {
 public:
  // One member as listed: its name, and whether it can be opened at all (an
  // encrypted member cannot).
  struct Member {
    std::string name;
    bool readable = true;
  };

  // Opens the file as a zip archive. Errors: the file cannot be opened, or it is
  // not a zip archive. Members larger than `member_limit` bytes once
  // decompressed are refused when read.
  static std::expected<ZipArchive, std::string> open(const std::string& path, std::uint64_t member_limit);

  // The next member, nullopt after the last; an error when the listing itself
  // is damaged (no member can be reached after it).
  std::expected<std::optional<Member>, std::string> next_member();

  // Advances to the member named `name`. Errors: there is none, or the listing
  // is damaged before it.
  std::expected<void, std::string> find_member(std::string_view name);

  // The current member's bytes, which must be UTF-8. Errors: damaged data, a
  // checksum mismatch, more than the member limit, bytes that are not UTF-8.
  std::expected<std::string, std::string> read_text();

 private:
  struct Closer {
    void operator()(archive* a) const noexcept { archive_read_free(a); }
  };
  ZipArchive(std::unique_ptr<archive, Closer> handle, std::uint64_t limit) : handle_(std::move(handle)), limit_(limit) {}

  std::unique_ptr<archive, Closer> handle_;
  std::uint64_t limit_;
};

}  // namespace trovia::idx_store::content_extraction
