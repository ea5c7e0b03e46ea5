/*
 * Cuts a column into blocks of 512 values and packs each as distances from its own line, so a
 * local change of trend widens only the blocks it touches. serialize() holds the whole column,
 * fits and packs block after block, and then writes the collected block records as a footer
 * followed by its length. open() works backwards from that length and checks the records, which
 * get_val() and get_range() then use to reach a block directly. The line must be computed by the
 * same float expression on both sides.
 */
#include "tessera/fastfield/multilinear_interpol.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "tessera/common/endian.h"
#include "tessera/common/vint.h"
#include "tessera/core/check.h"
#include "tessera/fastfield/linear_interpol.h"

namespace tessera::fastfield {

namespace {

// The product is signed, so a line can fall as well as rise. With slope -2 and k = 3 the cast
// gives 2^64 - 6, and adding that modulo 2^64 subtracts 6.
std::uint64_t line_at(std::uint64_t value_start, float slope, std::uint64_t k) {
  return value_start + static_cast<std::uint64_t>(sat_i64(slope * static_cast<float>(k)));
}

// below = largest distance of a value under the line, above = over it; false
// when below + above does not fit in a u64.
bool residual_range(std::span<const std::uint64_t> values, std::uint64_t value_start, float slope,
                    std::uint64_t& below, std::uint64_t& sum) {
  // Reset here because serialize() passes the same variable again when it retries with a flat
  // line.
  below = 0;
  std::uint64_t above = 0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    const auto line = line_at(value_start, slope, k);
    const auto v = values[k];
    if (line > v) {
      below = std::max(below, line - v);
    } else {
      above = std::max(above, v - line);
    }
  }
  return !__builtin_add_overflow(below, above, &sum);
}

}  // namespace

// The order and widths (8 + 8 + 8 + 4 + 1 bytes) must match decode_from(). The slope is stored bit
// for bit, so the reader uses exactly the float the residuals were computed with.
void MultiLinearBlock::encode_to(std::vector<std::uint8_t>& out) const {
  common::append_le<std::uint64_t>(out, data_start_offset);
  common::append_le<std::uint64_t>(out, value_start);
  common::append_le<std::uint64_t>(out, positive_val_offset);
  common::append_le<std::uint32_t>(out, std::bit_cast<std::uint32_t>(slope));
  out.push_back(num_bits);
}

// The cursor moves on only after a complete record, so repeated calls walk through the record
// table. The width is taken as it stands; open() rejects one above 64.
IoResult<MultiLinearBlock> MultiLinearBlock::decode_from(std::span<const std::uint8_t>& cursor) {
  if (cursor.size() < kBlockRecordLen) return std::unexpected(IoError::unexpected_eof());
  const auto* p = cursor.data();
  MultiLinearBlock b;
  b.data_start_offset = common::load_u64_le(p);
  b.value_start = common::load_u64_le(p + 8);
  b.positive_val_offset = common::load_u64_le(p + 16);
  b.slope = std::bit_cast<float>(common::load_u32_le(p + 24));
  b.num_bits = p[28];
  cursor = cursor.subspan(kBlockRecordLen);
  return b;
}

// The lower bound on num_vals also guarantees the full first block that estimate() reads without a
// check of its own.
bool MultiLinearInterpolCodec::is_applicable(const FastFieldStats& stats) noexcept {
  return stats.num_vals >= 5000 && LinearInterpolCodec::is_applicable(stats);
}

// Applies the width found in the first block to the whole column, so later blocks have no
// influence on the result.
float MultiLinearInterpolCodec::estimate(const FastFieldValueSource& source, const FastFieldStats& stats) {
  const auto first = source.get_val(0);
  const auto last = source.get_val(kMultiLinearBlockLen - 1);
  const float slope = chord_slope(first, last, kMultiLinearBlockLen - 1);
  std::uint64_t max_dev = 0;
  for (const auto p : LinearInterpolCodec::sample_positions(kMultiLinearBlockLen)) {
    const auto line = line_at(first, slope, p);
    const auto v = source.get_val(p);
    const auto dev = v > line ? v - line : line - v;
    max_dev = std::max(max_dev, dev);
  }
  // Same margin as in LinearInterpolCodec::estimate(): a max_dev of 100 gives 300, hence 9 bits.
  const auto w = bitpacker::compute_num_bits(sat_u64(static_cast<float>(max_dev) * 1.5f * 2.0f));
  const auto bits = stats.num_vals * w + (stats.num_vals / kMultiLinearBlockLen) * kBlockRecordLen;
  return static_cast<float>(bits) / static_cast<float>(stats.num_vals * 64);
}

IoResult<void> MultiLinearInterpolCodec::serialize(ColumnOutput& out, const FastFieldValueSource& source,
                                                   const FastFieldStats& stats) {
  TESSERA_CHECK(stats.min_value <= stats.max_value, "assertion failed: stats.min_value <= stats.max_value");
  const auto data_start = out.written();  // the codec id may already be in the output
  const auto n = stats.num_vals;
  std::vector<std::uint64_t> values(n);
  if (n > 0) source.get_range(0, values);

  // Rounds up: 5000 values give 5511 / 512 = 10 blocks, the last one holding 392 values.
  const auto num_blocks = (n + kMultiLinearBlockLen - 1) / kMultiLinearBlockLen;
  std::vector<MultiLinearBlock> blocks;
  blocks.reserve(num_blocks);
  bitpacker::BitPacker packer;
  for (std::uint64_t start = 0; start < n; start += kMultiLinearBlockLen) {
    const auto end = std::min(start + kMultiLinearBlockLen, n);
    const std::span<const std::uint64_t> block(values.data() + start, end - start);
    MultiLinearBlock b;
    b.value_start = block.front();
    // A full block aims at the first value of the next block, 512 steps away: from 1000 to 2024
    // the slope is 2. The last block has no successor and aims at its own last value, one step
    // fewer than its size.
    b.slope = end < n ? chord_slope(b.value_start, values[end], end - start)
                      : chord_slope(b.value_start, block.back(), block.size() - 1);
    std::uint64_t range = 0;
    if (!residual_range(block, b.value_start, b.slope, b.positive_val_offset, range)) {
      // On a flat line below is start - min and above is max - start, so their sum is max - min. A
      // block starting at 5 with values from 2 to 9 has 3 + 4 = 7. The second call also replaces
      // the positive_val_offset left by the failed one.
      b.slope = 0.0f;
      residual_range(block, b.value_start, b.slope, b.positive_val_offset, range);  // fits: the block's amplitude
    }
    b.num_bits = bitpacker::compute_num_bits(range);
    // Has to be taken before the first residual of the block is packed. Subtracting data_start
    // leaves out whatever was written before the codec data, such as the id byte.
    b.data_start_offset = out.written() - data_start;
    if (b.num_bits > 0) {
      for (std::size_t k = 0; k < block.size(); ++k) {
        packer.write(block[k] + b.positive_val_offset - line_at(b.value_start, b.slope, k), b.num_bits,
                     out.buffer());
      }
      // Ends the block on a byte boundary. Offsets are kept in bytes and the reader counts k from
      // 0 in each block, so bits shared with the next block could not be addressed.
      packer.flush(out.buffer());
    }
    blocks.push_back(b);
    TESSERA_TRY_VOID(out.maybe_flush());
  }
  packer.close(out.buffer());

  // Built apart from the output because its length has to follow it. That length does not include
  // its own 4 bytes.
  std::vector<std::uint8_t> footer;
  footer.reserve(24 + common::VINT_MAX_LEN + kBlockRecordLen * blocks.size());
  common::append_le<std::uint64_t>(footer, n);
  common::append_le<std::uint64_t>(footer, stats.min_value);
  common::append_le<std::uint64_t>(footer, stats.max_value);
  common::vint_append(blocks.size(), footer);
  for (const auto& b : blocks) b.encode_to(footer);
  out.buffer().insert(out.buffer().end(), footer.begin(), footer.end());
  common::append_le<std::uint32_t>(out.buffer(), static_cast<std::uint32_t>(footer.size()));
  return out.flush();
}

IoResult<MultiLinearFooter> MultiLinearFooter::decode_from(std::span<const std::uint8_t> footer) {
  if (footer.size() < 24) return std::unexpected(IoError::unexpected_eof());
  MultiLinearFooter f;
  f.num_vals = common::load_u64_le(footer.data());
  f.min_value = common::load_u64_le(footer.data() + 8);
  f.max_value = common::load_u64_le(footer.data() + 16);
  auto cursor = footer.subspan(24);
  const auto count = TESSERA_TRY(common::vint_read(cursor));
  // Checked before the reserve, so a damaged count cannot ask for a huge allocation. Dividing
  // avoids the overflow that count * 29 could have.
  if (count > cursor.size() / kBlockRecordLen) return std::unexpected(IoError::unexpected_eof());
  f.blocks.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) f.blocks.push_back(TESSERA_TRY(MultiLinearBlock::decode_from(cursor)));
  return f;
}

Result<MultiLinearInterpolReader> MultiLinearInterpolReader::open(common::OwnedBytes data) {
  auto corrupt = [](const char* what) {
    return std::unexpected(TesseraError::data_corruption(fmt::format("MultiLinearInterpol fast field column: {}", what)));
  };
  if (data.len() < 4) return corrupt("shorter than its footer length");
  const std::uint64_t footer_len = common::load_u32_le(data.data() + data.len() - 4);
  if (footer_len > data.len() - 4) return corrupt("footer length larger than the column");
  const auto footer_at = data.len() - 4 - footer_len;
  auto footer = TESSERA_TRY(from_io(MultiLinearFooter::decode_from(data.as_span().subspan(footer_at, footer_len))));

  // The remainder is tested instead of adding 511 first, because a damaged num_vals near 2^64
  // would wrap. 5000 values give 9 + 1 = 10.
  const auto expected_blocks = footer.num_vals / kMultiLinearBlockLen + (footer.num_vals % kMultiLinearBlockLen != 0);
  if (footer.blocks.size() != expected_blocks) return corrupt("block count does not match the number of values");
  MultiLinearInterpolReader r;
  r.data_ = data.slice(0, footer_at);
  r.num_vals_ = footer.num_vals;
  r.min_value_ = footer.min_value;
  r.max_value_ = footer.max_value;
  r.blocks_.reserve(footer.blocks.size());
  for (const auto& b : footer.blocks) {
    // get_val() and get_range() take the subspan at this offset without a check, so they rely on
    // the two tests here.
    if (b.num_bits > 64) return corrupt("block width above 64 bits");
    if (b.data_start_offset > r.data_.len()) return corrupt("block starts past the data");
    r.blocks_.push_back(Block{b.data_start_offset, b.value_start - b.positive_val_offset, b.slope,
                              bitpacker::BitUnpacker(b.num_bits)});
  }
  return r;
}

void MultiLinearInterpolReader::get_range(std::uint64_t start, std::span<std::uint64_t> out) const {
  const auto bytes = data_.as_span();
  std::size_t i = 0;
  while (i < out.size()) {
    const auto pos = start + i;
    if ((pos >> 9) >= blocks_.size()) [[unlikely]] {
      // Past the column, as get_val: zeros, and the start may wrap round.
      out[i++] = 0;
      continue;
    }
    const auto& b = blocks_[pos >> 9];
    const auto block_bytes = bytes.subspan(b.data_start_offset);
    // The mask needs a power of two as block length, and the shifts by 9 stand for the same 512.
    // Changing the length means changing the shifts here and in get_val() too.
    const auto k0 = pos & (kMultiLinearBlockLen - 1);
    // A run stops at the block's end because the next block has another width and line. 600 values
    // from position 500 are read as runs of 12, 512 and 76.
    const auto run = std::min<std::uint64_t>(out.size() - i, kMultiLinearBlockLen - k0);
    const auto chunk = out.subspan(i, run);
    unpack_run(block_bytes, b.unpacker, k0, chunk);
    for (std::uint64_t j = 0; j < run; ++j) {
      // The line counts from the start of the block, not of the run, hence k0 + j.
      chunk[j] += b.base + static_cast<std::uint64_t>(sat_i64(b.slope * static_cast<float>(k0 + j)));
    }
    i += run;
  }
}

}  // namespace tessera::fastfield
