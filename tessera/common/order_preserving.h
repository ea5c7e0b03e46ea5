// Order-preserving mappings of signed and floating-point numbers to u64:
// comparing the mapped values as unsigned numbers gives the numeric order.
//
//   i64: flip the sign bit            (-1 -> 0x7FFF..FF, 0 -> 0x8000..00)
//   f64: negative -> invert all bits; otherwise set the sign bit
//        (so -0.0 sorts just below +0.0; NaN bits round-trip unchanged)
#pragma once

#include <bit>
#include <cstdint>

namespace tessera::common {

inline constexpr std::uint64_t HIGHEST_BIT = 1ULL << 63;

constexpr std::uint64_t i64_to_u64(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ HIGHEST_BIT; }
constexpr std::int64_t u64_to_i64(std::uint64_t v) { return static_cast<std::int64_t>(v ^ HIGHEST_BIT); }

constexpr std::uint64_t f64_to_u64(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits & HIGHEST_BIT) ? ~bits : bits | HIGHEST_BIT;
}
constexpr double u64_to_f64(std::uint64_t v) {
  return std::bit_cast<double>((v & HIGHEST_BIT) ? v & ~HIGHEST_BIT : ~v);
}

}  // namespace tessera::common
