// Codec 3, `MultiLinearInterpol`: blocks of 512 positions, each with its own
// line and residual width.
//
//   +--------------------------------+---------+----------------------------+-----------+
//   | block 0 | block 1 | ...        | 7 zeros | footer                     | footer    |
//   | residuals packed at the block's|         | num_vals u64, min u64,     | length    |
//   | width, each block starting on  |         | max u64, VInt block count, | u32 LE    |
//   | a byte boundary                |         | 29-byte block records      |           |
//   +--------------------------------+---------+----------------------------+-----------+
//
// Block record (29 bytes, no alignment):
//   data_start_offset u64 (from the first byte after the codec id),
//   value_start u64, positive_val_offset u64, slope f32, num_bits u8
//
// Block j covers positions 512 j .. min(512 (j + 1), num_vals) - 1; for k the
// position within the block:
//   line(k)  = value_start + sat_i64(slope * float(k))                (mod 2^64)
//   residual = v + positive_val_offset - line(k)                       (mod 2^64)
//
// The footer length counts from num_vals to the end of the last record:
// 24 + VInt length + 29 x blocks (5000 values: 10 blocks, 315 bytes).
//
// Each block's line is its chord: through its first value and the first value
// of the next block (the last block: through the column's last value). Where
// the values stray so far from the chord that the residual range would not
// fit in a u64, the block is written flat (slope 0), whose range is at most
// the block's own amplitude.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tessera/bitpacker/bitpacker.h"
#include "tessera/common/owned_bytes.h"
#include "tessera/core/error.h"
#include "tessera/fastfield/codec.h"
#include "tessera/fastfield/fast_value.h"
#include "tessera/fastfield/saturating.h"

namespace tessera::fastfield {

inline constexpr std::uint64_t kMultiLinearBlockLen = 512;
inline constexpr std::size_t kBlockRecordLen = 29;

struct MultiLinearBlock {
  std::uint64_t data_start_offset = 0;
  std::uint64_t value_start = 0;
  std::uint64_t positive_val_offset = 0;
  float slope = 0.0f;
  std::uint8_t num_bits = 0;

  // Appends the 29-byte record.
  void encode_to(std::vector<std::uint8_t>& out) const;
  // Reads a record from the front of `cursor`; fewer than 29 bytes:
  // UnexpectedEof "failed to fill whole buffer".
  static IoResult<MultiLinearBlock> decode_from(std::span<const std::uint8_t>& cursor);
};

class MultiLinearInterpolCodec {
 public:
  static constexpr FastFieldCodecType kType = FastFieldCodecType::MultiLinearInterpol;

  // LinearInterpol's conditions and num_vals >= 5000.
  static bool is_applicable(const FastFieldStats& stats) noexcept;
  // From the first block only: the line through positions 0 and 511, sampled
  // at 20 positions.
  static float estimate(const FastFieldValueSource& source, const FastFieldStats& stats);
  // Writes the codec data (not the id byte); holds the column in memory.
  static IoResult<void> serialize(ColumnOutput& out, const FastFieldValueSource& source, const FastFieldStats& stats);
};

// The footer as the reader decodes it.
struct MultiLinearFooter {
  std::uint64_t num_vals = 0;
  std::uint64_t min_value = 0;
  std::uint64_t max_value = 0;
  std::vector<MultiLinearBlock> blocks;

  // Fixed fields or records cut short: UnexpectedEof; the block count cut
  // short: InvalidData "Reach end of buffer while reading VInt".
  static IoResult<MultiLinearFooter> decode_from(std::span<const std::uint8_t> footer);
};

class MultiLinearInterpolReader {
 public:
  // Over the codec data. A footer length past the data, a block count that
  // does not match num_vals, a block outside the data or a width above 64:
  // DataCorruption; a damaged footer: IoError.
  static Result<MultiLinearInterpolReader> open(common::OwnedBytes data);

  // A position past the last block (past the column, which no reader of a
  // checked column asks for) reads 0.
  std::uint64_t get_val(std::uint64_t position) const {
    if ((position >> 9) >= blocks_.size()) [[unlikely]] return 0;
    const auto& b = blocks_[position >> 9];
    const auto k = position & (kMultiLinearBlockLen - 1);
    const auto residual = b.unpacker.get(k, data_.as_span().subspan(b.data_start_offset));
    return b.base + residual + static_cast<std::uint64_t>(sat_i64(b.slope * static_cast<float>(k)));
  }
  void get_range(std::uint64_t start, std::span<std::uint64_t> out) const;
  std::uint64_t min_value() const { return min_value_; }
  std::uint64_t max_value() const { return max_value_; }
  std::uint64_t num_vals() const { return num_vals_; }
  // Every position below num_vals has its block (checked at open).
  std::uint64_t num_positions() const { return num_vals_; }
  std::size_t num_blocks() const { return blocks_.size(); }

 private:
  struct Block {
    std::uint64_t data_start_offset;
    std::uint64_t base;  // value_start - positive_val_offset (mod 2^64)
    float slope;
    bitpacker::BitUnpacker unpacker;
  };
  MultiLinearInterpolReader() = default;

  common::OwnedBytes data_;  // block data and padding
  std::uint64_t num_vals_ = 0;
  std::uint64_t min_value_ = 0;
  std::uint64_t max_value_ = 0;
  std::vector<Block> blocks_;
};

}  // namespace tessera::fastfield
