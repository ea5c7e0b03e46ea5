// Codec 1, `Bitpacked`: every value minus the column's minimum at the width
// of the amplitude.
//
//   +------------------------------+-----------+-----------+-----------+
//   | packed (v - min), width w    | 7 zeros   | min u64   | amplitude |
//   | ceil(num_vals * w / 8) bytes |           | LE        | u64 LE    |
//   +------------------------------+-----------+-----------+-----------+
//
// w = compute_num_bits(max - min), recomputed by the reader from the
// amplitude. An empty column is `01` then 7 x `00` then 16 x `00`.
#pragma once

#include <cstdint>
#include <span>

#include "tessera/bitpacker/bitpacker.h"
#include "tessera/common/owned_bytes.h"
#include "tessera/core/error.h"
#include "tessera/fastfield/codec.h"
#include "tessera/fastfield/fast_value.h"

namespace tessera::fastfield {

class BitpackedCodec {
 public:
  static constexpr FastFieldCodecType kType = FastFieldCodecType::Bitpacked;

  // width / 64, from the statistics alone.
  static float estimate(const FastFieldStats& stats) noexcept;
  // Writes the codec data (not the id byte). Stops the program when
  // min_value > max_value.
  static IoResult<void> serialize(ColumnOutput& out, const FastFieldValueSource& source, const FastFieldStats& stats);
};

class BitpackedReader {
 public:
  // Over the codec data (the bytes after the id). Fewer than 16 bytes:
  // DataCorruption.
  static Result<BitpackedReader> open(common::OwnedBytes data);

  std::uint64_t get_val(std::uint64_t position) const { return min_value_ + unpacker_.get(position, data_span()); }
  void get_range(std::uint64_t start, std::span<std::uint64_t> out) const;
  std::uint64_t min_value() const { return min_value_; }
  std::uint64_t max_value() const { return max_value_; }
  std::uint8_t num_bits() const { return unpacker_.num_bits(); }
  // Positions whose bits lie in the packed data (the column stores no count).
  std::uint64_t num_positions() const { return packed_positions(data_.len(), unpacker_.num_bits()); }

 private:
  BitpackedReader(common::OwnedBytes data, std::uint64_t min_value, std::uint64_t amplitude);
  std::span<const std::uint8_t> data_span() const { return data_.as_span(); }

  common::OwnedBytes data_;  // packed values and padding
  std::uint64_t min_value_;
  std::uint64_t max_value_;
  bitpacker::BitUnpacker unpacker_;
};

}  // namespace tessera::fastfield
