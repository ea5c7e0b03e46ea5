// Little-endian packed integers of 1 to 8 bytes, as the transducer stores its
// outputs and target deltas.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tessera::fst {

// The smallest n in 1..8 with v < 256^n (pack_size(0) is 1).
inline std::uint8_t pack_size(std::uint64_t v) {
  std::uint8_t n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}

// Appends the low `n` bytes of `v`, least significant first.
inline void pack_uint(std::vector<std::uint8_t>& out, std::uint64_t v, std::uint8_t n) {
  for (std::uint8_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads `n` (0..8) bytes at `p` into the low bytes of a zeroed u64.
inline std::uint64_t unpack_uint(const std::uint8_t* p, std::uint8_t n) {
  std::uint64_t v = 0;
  for (std::uint8_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// The same as unpack_uint with one 8-byte load and a mask, for the read paths:
// the 8 bytes at `p` must all lie inside the buffer. Every packed field of a node
// lies below its state byte, which lies before the 16-byte trailer, so any field
// can be read this way.
inline std::uint64_t load_uint_unchecked(const std::uint8_t* p, std::uint8_t n) {
  static constexpr std::array<std::uint64_t, 9> kMasks = {
      0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFF'FFFFFFFF, 0xFFFF'FFFFFFFF, 0xFFFFFF'FFFFFFFF, ~std::uint64_t{0}};
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v & kMasks[n];
}

inline void put_u64_le(std::vector<std::uint8_t>& out, std::uint64_t v) { pack_uint(out, v, 8); }

inline std::uint64_t get_u64_le(const std::uint8_t* p) { return unpack_uint(p, 8); }

}  // namespace tessera::fst
