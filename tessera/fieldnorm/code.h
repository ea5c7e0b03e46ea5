// Field-norm ids: a field's length in tokens kept as one byte per document.
//
// Id k stands for the length FIELD_NORMS_TABLE[k]:
//   k = 0..31:    k
//   k = 32..255:  24 + (8 + m) * 2^e   with c = k - 24, e = c / 8 - 1, m = c % 8
// so lengths 0..40 are exact, then eight values per doubling up to
// 2013265944 (id 255). A length is stored as the largest id whose table
// length does not exceed it (rounded down); every u32 has an id.
#pragma once

#include <array>
#include <cstdint>

namespace tessera::fieldnorm {

namespace detail {
constexpr std::array<std::uint32_t, 256> make_fieldnorms_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t id = 0; id < 256; ++id) {
    if (id < 32) {
      table[id] = id;
    } else {
      const std::uint32_t c = id - 24;
      const std::uint32_t e = c / 8 - 1;
      const std::uint32_t m = c % 8;
      table[id] = 24 + ((8 + m) << e);
    }
  }
  return table;
}
}  // namespace detail

inline constexpr std::array<std::uint32_t, 256> FIELD_NORMS_TABLE = detail::make_fieldnorms_table();

// The length an id stands for.
constexpr std::uint32_t id_to_fieldnorm(std::uint8_t id) noexcept { return FIELD_NORMS_TABLE[id]; }

// The largest id whose length is <= length. Eight halving steps over the
// table with no branch on the data (table[0] = 0 bounds the search below).
constexpr std::uint8_t fieldnorm_to_id(std::uint32_t length) noexcept {
  // Ids below 32 are their own lengths, and most fields are that short.
  if (length < 32) return static_cast<std::uint8_t>(length);
  std::uint32_t id = 0;
  for (std::uint32_t step = 128; step > 0; step /= 2) {
    id += static_cast<std::uint32_t>(FIELD_NORMS_TABLE[id + step] <= length) * step;
  }
  return static_cast<std::uint8_t>(id);
}

}  // namespace tessera::fieldnorm
