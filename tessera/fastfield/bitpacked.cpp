/*
 * Writes a column as offsets from its minimum and reads it back by adding the minimum again. The
 * statistics fix the width before any value is read, so they must cover every value of the source.
 */
#include "tessera/fastfield/bitpacked.h"

#include <algorithm>
#include <array>

#include "tessera/common/endian.h"
#include "tessera/core/check.h"

namespace tessera::fastfield {

float BitpackedCodec::estimate(const FastFieldStats& stats) noexcept {
  // For values from 100 to 1100 the amplitude 1000 takes 10 bits, giving 10 / 64 = 0.15625.
  const auto w = bitpacker::compute_num_bits(stats.max_value - stats.min_value);
  return static_cast<float>(w) * 0.015625f;
}

IoResult<void> BitpackedCodec::serialize(ColumnOutput& out, const FastFieldValueSource& source,
                                         const FastFieldStats& stats) {
  TESSERA_CHECK(stats.min_value <= stats.max_value, "assertion failed: min_value <= max_value");
  const auto w = bitpacker::compute_num_bits(stats.max_value - stats.min_value);
  bitpacker::BitPacker packer;
  // At width 0 every value equals the minimum, so the source is not read and the footer alone
  // restores the column.
  if (w > 0) {
    std::array<std::uint64_t, kSourceBatch> batch;
    for (std::uint64_t pos = 0; pos < stats.num_vals; pos += batch.size()) {
      // The last batch may be short: 600 values are read as 256, 256 and 88.
      const auto n = std::min<std::uint64_t>(batch.size(), stats.num_vals - pos);
      source.get_range(pos, std::span(batch.data(), n));
      for (std::size_t i = 0; i < n; ++i) packer.write(batch[i] - stats.min_value, w, out.buffer());
      TESSERA_TRY_VOID(out.maybe_flush());
    }
  }
  // Must come before the footer is appended: bits still pending in the packer belong to the run,
  // and the reader locates the footer by counting 16 bytes back from the end.
  packer.close(out.buffer());
  common::append_le<std::uint64_t>(out.buffer(), stats.min_value);
  common::append_le<std::uint64_t>(out.buffer(), stats.max_value - stats.min_value);
  return out.flush();
}

BitpackedReader::BitpackedReader(common::OwnedBytes data, std::uint64_t min_value, std::uint64_t amplitude)
    : data_(std::move(data)),
      min_value_(min_value),
      max_value_(min_value + amplitude),
      unpacker_(bitpacker::compute_num_bits(amplitude)) {}

Result<BitpackedReader> BitpackedReader::open(common::OwnedBytes data) {
  if (data.len() < 16) {
    return std::unexpected(
        TesseraError::data_corruption("Bitpacked fast field column is shorter than its 16-byte footer"));
  }
  const auto footer = data.len() - 16;
  const auto min_value = common::load_u64_le(data.data() + footer);
  const auto amplitude = common::load_u64_le(data.data() + footer + 8);
  return BitpackedReader(data.slice(0, footer), min_value, amplitude);
}

void BitpackedReader::get_range(std::uint64_t start, std::span<std::uint64_t> out) const {
  unpack_run(data_span(), unpacker_, start, out);
  for (auto& v : out) v += min_value_;
}

}  // namespace tessera::fastfield
