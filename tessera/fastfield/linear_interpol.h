// Codec 2, `LinearInterpol`: residuals from the line through the first and
// the last value.
//
//   +------------------------------+---------+----------------------------------+
//   | packed residuals, width w    | 7 zeros | footer, 7 x u64 LE:              |
//   | ceil(num_vals * w / 8) bytes |         | relative_max_value, offset,      |
//   |                              |         | first_val, last_val, num_vals,   |
//   |                              |         | min_value, max_value             |
//   +------------------------------+---------+----------------------------------+
//
//   slope    = float((double(last_val) - double(first_val)) / double(num_vals - 1))
//              (0 with fewer than 2 values)
//   line(k)  = first_val + sat_u64(float(k) * slope)            (mod 2^64)
//   residual = offset + v - line(k)                              (mod 2^64)
//   value(k) = first_val + residual + sat_u64(float(k) * slope) - offset
//
// w = compute_num_bits(relative_max_value), where offset is the largest
// distance of a value below the line and relative_max_value that plus the
// largest distance above it. A decreasing column has a flat line at
// first_val (the negative products saturate to 0).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tessera/bitpacker/bitpacker.h"
#include "tessera/common/owned_bytes.h"
#include "tessera/core/error.h"
#include "tessera/fastfield/codec.h"
#include "tessera/fastfield/fast_value.h"
#include "tessera/fastfield/saturating.h"

namespace tessera::fastfield {

inline constexpr std::size_t kLinearFooterLen = 56;

// The line and residual range of a column, from the writer's first pass.
struct LinearInterpolPlan {
  std::uint64_t first_val = 0;
  std::uint64_t last_val = 0;
  float slope = 0.0f;
  std::uint64_t offset = 0;
  std::uint64_t relative_max_value = 0;
};

class LinearInterpolCodec {
 public:
  static constexpr FastFieldCodecType kType = FastFieldCodecType::LinearInterpol;

  // num_vals >= 3 and max + (max - min) fits in a u64.
  static bool is_applicable(const FastFieldStats& stats) noexcept;
  // From the two end values and 20 sampled positions.
  static float estimate(const FastFieldValueSource& source, const FastFieldStats& stats);
  // The sampled positions of a column of num_vals values: 0 %, 5 %, ... 95 %.
  static std::array<std::uint64_t, 20> sample_positions(std::uint64_t num_vals) noexcept;

  // First pass over the column. None when the residual range would not fit in
  // a u64 (the caller then writes the column with another codec).
  static std::optional<LinearInterpolPlan> plan(const FastFieldValueSource& source, const FastFieldStats& stats);
  // Second pass: the codec data (not the id byte).
  static IoResult<void> serialize(ColumnOutput& out, const FastFieldValueSource& source, const FastFieldStats& stats,
                                  const LinearInterpolPlan& plan);
};

class LinearInterpolReader {
 public:
  // Over the codec data. Fewer than 56 bytes: DataCorruption.
  static Result<LinearInterpolReader> open(common::OwnedBytes data);

  std::uint64_t get_val(std::uint64_t position) const {
    const auto residual = unpacker_.get(position, data_.as_span());
    return first_val_ + residual + sat_u64(static_cast<float>(position) * slope_) - offset_;
  }
  void get_range(std::uint64_t start, std::span<std::uint64_t> out) const;
  std::uint64_t min_value() const { return min_value_; }
  std::uint64_t max_value() const { return max_value_; }
  std::uint64_t num_vals() const { return num_vals_; }
  // Positions that are both counted by the footer and present in the packed data.
  std::uint64_t num_positions() const {
    return std::min(num_vals_, packed_positions(data_.len(), unpacker_.num_bits()));
  }
  std::uint64_t offset() const { return offset_; }
  std::uint8_t num_bits() const { return unpacker_.num_bits(); }

 private:
  LinearInterpolReader() : unpacker_(0) {}

  common::OwnedBytes data_;
  std::uint64_t relative_max_value_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t first_val_ = 0;
  std::uint64_t last_val_ = 0;
  std::uint64_t num_vals_ = 0;
  std::uint64_t min_value_ = 0;
  std::uint64_t max_value_ = 0;
  float slope_ = 0.0f;
  bitpacker::BitUnpacker unpacker_;
};

// The slope of the column's line.
inline float linear_slope(std::uint64_t first_val, std::uint64_t last_val, std::uint64_t num_vals) noexcept {
  return num_vals < 2 ? 0.0f : chord_slope(first_val, last_val, num_vals - 1);
}

}  // namespace tessera::fastfield
