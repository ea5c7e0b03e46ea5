/*
 * Steps through a zip archive's members with libarchive, and parses the central directory by hand
 * to learn their listed order. `open` does both on one descriptor. After that the archive is a
 * cursor that moves forward: `next_member` or `find_member` steps to a member, and `read_text`
 * then takes that member's data. A listing that cannot be read is not an error; `listed_position`
 * then finds nothing.
 */
#include "src/idx_store/content_extraction/zip_archive.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tessera/json/utf8.h"

namespace trovia::idx_store::content_extraction {

namespace {

// Signatures as `u32_at` returns them, lowest byte first: the bytes 'P' 'K' 5 6 are 50 4b 05 06
// and give 0x06054b50.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
// The fixed part of each record, without the variable fields (name, extra, comment) that follow
// it.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEntrySize = 46;
// The directory's size comes from the file itself, and a buffer of that size is allocated before
// reading, so it is capped at 64 MiB.
constexpr std::uint64_t kMaxDirectoryBytes = std::uint64_t{64} << 20;

// The caller makes sure that i + 1 is inside `b`. The casts to unsigned char keep a byte of 0x80
// or more from being sign-extended over the other one: 80 01 gives 0x0180.
std::uint16_t u16_at(std::string_view b, std::size_t i) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[i]) | static_cast<unsigned char>(b[i + 1]) << 8);
}
std::uint32_t u32_at(std::string_view b, std::size_t i) {
  return static_cast<std::uint32_t>(u16_at(b, i)) | static_cast<std::uint32_t>(u16_at(b, i + 2)) << 16;
}

// Fills `out` with exactly `size` bytes or returns false. `pread` may give fewer than asked, hence
// the loop; 0 means the file ended early and counts as failure.
bool read_at(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The member names of the central directory, in its order; empty when it
// cannot be read (then callers keep the order of the data).
std::vector<std::string> read_listing(const platform::RegularFile& file) {
  const int fd = file.fd();
  const std::uint64_t file_size = file.size();
  if (file_size < kEndSize) return {};
  // The record's comment length has 16 bits, so the record starts at most 0xFFFF + 22 bytes before
  // the end of the file.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 0xFFFF + kEndSize);
  std::string tail;
  if (!read_at(fd, file_size - tail_size, static_cast<std::size_t>(tail_size), tail)) return {};
  std::size_t end = std::string::npos;
  // Goes backwards from the last place a whole record fits, so the record nearest the end wins. A
  // signature whose comment would run past the file is passed over. With a tail of 22 bytes, only
  // i = 0 is tried.
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (u32_at(tail, i) == kEndSignature && i + kEndSize + u16_at(tail, i + 20) <= tail.size()) {
      end = i;
      break;
    }
  }
  if (end == std::string::npos) return {};
  const std::uint16_t count = u16_at(tail, end + 10);
  const std::uint32_t size = u32_at(tail, end + 12), offset = u32_at(tail, end + 16);
  if (count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) return {};  // zip64
  // Widened to 64 bits before adding: as 32-bit numbers, offset 0xFFFFFFF0 + size 0x20 would wrap
  // to 0x10 and pass.
  if (size > kMaxDirectoryBytes || std::uint64_t{offset} + size > file_size) return {};
  std::string directory;
  if (!read_at(fd, offset, size, directory)) return {};
  std::vector<std::string> names;
  // Stops at `count` names or when no whole entry is left. Each round moves on by at least 46
  // bytes; an extra or comment length that leads past the end just ends the loop.
  for (std::size_t pos = 0; pos + kEntrySize <= directory.size() && names.size() < count;) {
    if (u32_at(directory, pos) != kEntrySignature) return {};
    const std::size_t name_len = u16_at(directory, pos + 28), extra_len = u16_at(directory, pos + 30),
                      comment_len = u16_at(directory, pos + 32);
    if (pos + kEntrySize + name_len > directory.size()) return {};
    names.emplace_back(directory.substr(pos + kEntrySize, name_len));
    pos += kEntrySize + name_len + extra_len + comment_len;
  }
  return names;
}

}  // namespace

std::expected<ZipArchive, std::string> ZipArchive::open(const platform::RegularFile& file, std::uint64_t member_limit) {
  const auto& calls = zip::archive_calls();
  if (!calls) return std::unexpected(calls.error());
  // The library reads the descriptor from where it stands; an archive opened on
  // the file before has moved it.
  if (::lseek(file.fd(), 0, SEEK_SET) != 0)
    return std::unexpected(fmt::format("not a readable zip archive: {}", std::strerror(errno)));
  auto reading = (*calls)->open_reading(file.fd(), 64 * 1024);
  if (!reading) return std::unexpected(fmt::format("not a readable zip archive: {}", reading.error()));
  // `read_listing` uses `pread`, so the descriptor stays where the library left it.
  return ZipArchive(**calls, zip::ZipReadingHandle(*reading), member_limit, read_listing(file));
}

std::expected<std::optional<ZipArchive::Member>, std::string> ZipArchive::next_member() {
  auto member = calls_->next_member(handle_.get());
  if (!member) return std::unexpected(fmt::format("damaged zip directory: {}", member.error()));
  if (!*member) return std::nullopt;
  return Member{std::move((*member)->name), !(*member)->encrypted};
}

// Searches from the current position onwards and never rewinds: a member already passed is
// reported as missing. To find several members in one archive, ask for them in the order of their
// data.
std::expected<void, std::string> ZipArchive::find_member(std::string_view name) {
  for (;;) {
    auto member = next_member();
    if (!member) return std::unexpected(member.error());
    if (!*member) return std::unexpected(fmt::format("no member {} in the archive", name));
    if ((*member)->name == name) {
      if (!(*member)->readable) return std::unexpected(fmt::format("member {} cannot be opened", name));
      return {};
    }
  }
}

std::optional<std::size_t> ZipArchive::listed_position(std::string_view name) const {
  for (std::size_t i = 0; i < listing_.size(); ++i)
    if (listing_[i] == name) return i;
  return std::nullopt;
}

std::expected<std::string, std::string> ZipArchive::read_text() {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    auto n = calls_->read_data(handle_.get(), buffer, sizeof buffer);
    if (!n) return std::unexpected(fmt::format("damaged member data: {}", n.error()));
    if (*n == 0) break;
    // Checked before the append, so `out` never grows past the limit: with a limit of 100, 90
    // bytes held and 11 more read is an error.
    if (out.size() + std::uint64_t{*n} > limit_)
      return std::unexpected(fmt::format("member larger than {} bytes once decompressed", limit_));
    out.append(buffer, *n);
  }
  // Checked on the whole text, since a character of several bytes may be split between two reads.
  if (!tessera::json::is_valid_utf8(out)) return std::unexpected("member is not valid UTF-8");
  return out;
}

}  // namespace trovia::idx_store::content_extraction
