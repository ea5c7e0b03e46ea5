/*
 * Packs many sub-files into one physical file and finds them again by address. The writing side
 * hands out one shared counting writer and notes its byte count at each registration; closing
 * turns those starts into a trailing table. The reading side works backwards from the last four
 * bytes to that table and converts the starts into ranges, so later lookups need only the map and
 * a slice.
 */
#include "tessera/directory/composite_file.h"

#include <fmt/format.h>

#include "tessera/common/vint.h"
#include "tessera/core/poison_lock.h"

namespace tessera::directory {

// ---------------------------------------------------------------------------
// Writing

CompositeWrite::CompositeWrite(std::unique_ptr<common::TerminatingWrite> file) : writer_(std::move(file)) {}

common::CountingWriter& CompositeWrite::register_sub_file(std::uint32_t field, std::uint64_t index) {
  const FileAddr addr{field, index};
  // The set exists only for this check; offsets_ keeps the order that the table needs.
  if (!registered_.insert(addr).second) {
    core::abort_with(fmt::format("Sub-file (field {}, index {}) registered twice in a composite file", field, index));
  }
  // Starts only grow, so registration order is ascending start order; entries
  // with equal starts keep it, which is what lets the reader give each sub-file
  // the bytes up to the next entry's start.
  offsets_.emplace_back(addr, writer_.written_bytes());
  // Each call returns the same writer, so bytes sent through an earlier reference land in the
  // sub-file registered last.
  return writer_;
}

IoResult<void> CompositeWrite::close() && {
  std::vector<std::uint8_t> table;
  common::vint_append(offsets_.size(), table);
  std::uint64_t previous = 0;
  for (const auto& [addr, start] : offsets_) {
    // Starts 0 and 10 are stored as deltas 0 and 10; a sub-file following an empty one gets delta
    // 0.
    common::vint_append(start - previous, table);
    previous = start;
    // Low byte first, matching the shifts in open(): field 2 becomes 02 00 00 00.
    for (int shift = 0; shift < 32; shift += 8) table.push_back(static_cast<std::uint8_t>(addr.field >> shift));
    common::vint_append(addr.index, table);
  }
  // The length is stored in 32 bits, so the cast below would truncate anything larger.
  if (table.size() > UINT32_MAX) core::abort_with("Composite file offsets table longer than 4 GiB");
  TESSERA_TRY_VOID(writer_.write_all(std::span<const std::uint8_t>(table)));
  // Fixed width and last in the body, so a reader can find the table from the file's end alone.
  TESSERA_TRY_VOID(writer_.write_u32_le(static_cast<std::uint32_t>(table.size())));
  TESSERA_TRY_VOID(writer_.flush());
  return writer_.terminate();
}

// ---------------------------------------------------------------------------
// Reading

Result<CompositeFile> CompositeFile::open(const FileSlice& file) {
  const std::uint64_t len = file.len();
  // Also keeps len - 4 from wrapping below zero.
  if (len < 4) return std::unexpected(TesseraError(IoError::unexpected_eof()));
  common::OwnedBytes footer = TESSERA_TRY(from_io(file.read_bytes_slice(len - 4, len)));
  const std::uint32_t table_len = TESSERA_TRY(from_io(footer.read_u32()));
  if (table_len > len - 4) {
    return std::unexpected(TesseraError::data_corruption(
        fmt::format("composite file offsets table of {} bytes does not fit in a body of {} bytes", table_len, len)));
  }
  // For a 30-byte body with a 13-byte table this gives 30 - 4 - 13 = 13, which is also where the
  // last sub-file ends.
  const std::uint64_t table_start = len - 4 - table_len;
  const common::OwnedBytes table = TESSERA_TRY(from_io(file.read_bytes_slice(table_start, len - 4)));
  std::span<const std::uint8_t> cursor = table.as_span();

  const std::uint64_t count = TESSERA_TRY(from_io(common::vint_read(cursor)));
  // No reservation by `count`: it comes from the file; every entry takes at
  // least 6 bytes, so a false count fails on reading within the table.
  std::vector<std::pair<FileAddr, std::uint64_t>> entries;
  std::uint64_t start = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t delta = TESSERA_TRY(from_io(common::vint_read(cursor)));
    // start never passes table_start, so neither this subtraction nor the addition below can wrap.
    // Equality is allowed: it is an empty sub-file at the very end.
    if (delta > table_start - start) {
      return std::unexpected(TesseraError::data_corruption(
          fmt::format("composite file sub-file {} starts beyond the offsets table at {}", i, table_start)));
    }
    start += delta;
    if (cursor.size() < 4) return std::unexpected(TesseraError(IoError::unexpected_eof()));
    const std::uint32_t field = std::uint32_t{cursor[0]} | std::uint32_t{cursor[1]} << 8 |
                                std::uint32_t{cursor[2]} << 16 | std::uint32_t{cursor[3]} << 24;
    cursor = cursor.subspan(4);
    const std::uint64_t index = TESSERA_TRY(from_io(common::vint_read(cursor)));
    entries.emplace_back(FileAddr{field, index}, start);
  }

  std::map<FileAddr, std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // Ends are worked out in table order, before the map sorts by address. Starts 0 and 10 with
    // the table at 13 give [0, 10) and [10, 13).
    const std::uint64_t end = k + 1 < entries.size() ? entries[k + 1].second : table_start;
    // A later duplicate address replaces an earlier one.
    ranges.insert_or_assign(entries[k].first, std::pair{entries[k].second, end});
  }
  return CompositeFile(file.slice_to(table_start), std::move(ranges));
}

std::optional<FileSlice> CompositeFile::open_sub_file_with_index(std::uint32_t field, std::uint64_t index) const {
  const auto it = ranges_.find(FileAddr{field, index});
  if (it == ranges_.end()) return std::nullopt;
  // open() has ensured start <= end <= the length of data_, so the range check in slice(), which
  // stops the program, holds here.
  return data_.slice(it->second.first, it->second.second);
}

std::vector<FileAddr> CompositeFile::addresses() const {
  std::vector<FileAddr> out;
  out.reserve(ranges_.size());
  for (const auto& [addr, range] : ranges_) out.push_back(addr);
  return out;
}

}  // namespace tessera::directory
