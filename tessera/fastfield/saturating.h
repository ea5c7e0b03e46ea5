// Float-to-integer conversions of the interpolating codecs.
//
// A plain C++ cast of a float that is NaN or out of the target's range is
// undefined; these truncate toward zero and saturate instead:
//
//   sat_u64:  NaN and anything <= 0 -> 0;   >= 2^64 -> 2^64 - 1
//   sat_i64:  NaN -> 0;   >= 2^63 -> 2^63 - 1;   < -2^63 -> -2^63
//
// The largest float below 2^64 is 2^64 - 2^40 and the largest below 2^63 is
// 2^63 - 2^39, so every float inside the range converts exactly.
//
// Written with the column and read back, so both sides must agree bit for
// bit: single precision, no fused multiply-add (the build sets
// -ffp-contract=off).
#pragma once

#include <cstdint>
#include <limits>

namespace tessera::fastfield {

inline constexpr float kTwoPow64F = 18446744073709551616.0f;
inline constexpr float kTwoPow63F = 9223372036854775808.0f;

constexpr std::uint64_t sat_u64(float v) noexcept {
  if (!(v > 0.0f)) return 0;  // NaN, zero and negatives
  if (v >= kTwoPow64F) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

constexpr std::int64_t sat_i64(float v) noexcept {
  if (v != v) return 0;
  if (v >= kTwoPow63F) return std::numeric_limits<std::int64_t>::max();
  if (v < -kTwoPow63F) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The single-precision slope through (0, first) and (steps, last), computed in
// double and rounded once; 0.0 for no steps.
inline float chord_slope(std::uint64_t first, std::uint64_t last, std::uint64_t steps) noexcept {
  if (steps == 0) return 0.0f;
  const double d = (static_cast<double>(last) - static_cast<double>(first)) / static_cast<double>(steps);
  return static_cast<float>(d);  // |d| < 2^64, always inside float's range
}

}  // namespace tessera::fastfield
