// Portable block kernels: plain C++ over u32 words, one lane at a time.
//
// Each width gets its own fully unrolled instantiation, so every shift and word
// index below is a compile-time constant. The layout is drawn in block_codec.h.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "tessera/bitpacker/block_codec_kernels.h"

namespace tessera::bitpacker::detail {
namespace {

// Value i of a block belongs to lane i % 4 at position i / 4, so value 6 is position 1 of lane 2.
// A lane's 32 values of W bits fill exactly W words, so no width needs padding.
constexpr std::uint32_t kLanes = 4;
constexpr std::uint32_t kPerLane = 32;
constexpr std::uint32_t kBlockLen = kLanes * kPerLane;

// memcpy lets p have any alignment, and the swap keeps the stored bytes little-endian on every
// host.
inline std::uint32_t load_le32(const std::uint8_t* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
}

// Width 32 needs its own branch because shifting a 32-bit value by 32 is undefined.
template <std::uint32_t W>
constexpr std::uint32_t low_mask() noexcept {
  if constexpr (W == 32) {
    return ~std::uint32_t{0};
  } else {
    return (std::uint32_t{1} << W) - 1;
  }
}

// Callers pass the OR of a block's values, which has the same highest set bit as their maximum.
// For example 5 has 29 leading zeros, giving width 3.
inline std::uint32_t width_of(std::uint32_t bits) noexcept {
  return bits == 0 ? 0 : 32 - static_cast<std::uint32_t>(std::countl_zero(bits));
}

// acc collects the word being filled and is stored once its top bit is reached. With W = 5, value
// 6 of a lane starts at bit 30: its low 2 bits complete word 0, and x >> 2 carries the other 3
// into word 1, where value 7 joins at shift 3. Width 0 writes nothing.
template <std::uint32_t W>
void pack_w(const std::uint32_t* values, std::uint8_t* out) noexcept {
  if constexpr (W > 0) {
    constexpr std::uint32_t mask = low_mask<W>();
    for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
      std::uint32_t acc = 0;
#pragma GCC unroll 32
      for (std::uint32_t k = 0; k < kPerLane; ++k) {
        // Without the mask, bits above W would spill into the values packed after this one.
        const std::uint32_t x = values[kLanes * k + lane] & mask;
        const std::uint32_t bit = k * W;
        const std::uint32_t word = bit / 32;
        const std::uint32_t shift = bit % 32;
        // At shift 0 acc may still hold a word already stored, so it is replaced rather than ORed
        // into.
        acc = shift == 0 ? x : acc | (x << shift);
        if (shift + W >= 32) {
          store_le32(out + 16 * word + 4 * lane, acc);
          // The value continues in the next word; shift is 1..31 here.
          if (shift + W > 32) acc = x >> (32 - shift);
        }
      }
    }
  }
}

// The unused initial gives plain and sorted kernels one signature, so both fit in UnpackKernel
// tables.
template <std::uint32_t W>
void unpack_w(std::uint32_t /*initial*/, const std::uint8_t* in, std::uint32_t* out) noexcept {
  if constexpr (W == 0) {
    for (std::uint32_t i = 0; i < kBlockLen; ++i) out[i] = 0;
  } else {
    constexpr std::uint32_t mask = low_mask<W>();
    for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
      std::uint32_t words[W];
      for (std::uint32_t m = 0; m < W; ++m) words[m] = load_le32(in + 16 * m + 4 * lane);
#pragma GCC unroll 32
      for (std::uint32_t k = 0; k < kPerLane; ++k) {
        const std::uint32_t bit = k * W;
        const std::uint32_t word = bit / 32;
        const std::uint32_t shift = bit % 32;
        std::uint32_t x = words[word] >> shift;
        // For W = 5, value 6 takes 2 bits from words[0] and 3 from words[1]; the mask then drops
        // value 7's bits. The last value ends exactly at bit 32 * W, so word + 1 stays below W.
        if (shift + W > 32) x |= words[word + 1] << (32 - shift);
        out[kLanes * k + lane] = x & mask;
      }
    }
  }
}

// Unpacks and adds back the differences in one pass, value by value in block
// order, so that the running sum is the only loop-carried chain.
template <std::uint32_t W>
void unpack_sorted_w(std::uint32_t initial, const std::uint8_t* in, std::uint32_t* out) noexcept {
  // Width 0 means every difference was zero, so the whole block repeats initial.
  if constexpr (W == 0) {
    for (std::uint32_t i = 0; i < kBlockLen; ++i) out[i] = initial;
  } else {
    constexpr std::uint32_t mask = low_mask<W>();
    std::uint32_t acc = initial;
#pragma GCC unroll 32
    for (std::uint32_t k = 0; k < kPerLane; ++k) {
      const std::uint32_t bit = k * W;
      const std::uint32_t word = bit / 32;
      const std::uint32_t shift = bit % 32;
      for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
        std::uint32_t x = load_le32(in + 16 * word + 4 * lane) >> shift;
        if (shift + W > 32) x |= load_le32(in + 16 * (word + 1) + 4 * lane) << (32 - shift);
        // The sum wraps modulo 2^32, exactly undoing the wrapping subtraction in deltas.
        acc += x & mask;
        out[kLanes * k + lane] = acc;
      }
    }
  }
}

using PackFn = void (*)(const std::uint32_t*, std::uint8_t*) noexcept;

template <std::size_t... W>
constexpr std::array<PackFn, sizeof...(W)> pack_table(std::index_sequence<W...>) {
  return {&pack_w<W>...};
}
template <std::size_t... W>
constexpr std::array<UnpackKernel, sizeof...(W)> unpack_table(std::index_sequence<W...>) {
  return {&unpack_w<W>...};
}

template <std::size_t... W>
constexpr std::array<UnpackKernel, sizeof...(W)> unpack_sorted_table(std::index_sequence<W...>) {
  return {&unpack_sorted_w<W>...};
}

// Tables are indexed directly by width, so 33 entries cover 0 to 32 inclusive; a larger num_bits
// would read past the end.
constexpr auto kPack = pack_table(std::make_index_sequence<33>{});
constexpr auto kUnpack = unpack_table(std::make_index_sequence<33>{});
constexpr auto kUnpackSorted = unpack_sorted_table(std::make_index_sequence<33>{});

// With initial 10, the values 12, 15, 15 become 2, 3, 0. A value below its predecessor wraps: 5
// after 6 gives 0xFFFFFFFF, which needs width 32 but still decodes correctly.
void deltas(std::uint32_t initial, const std::uint32_t* values, std::uint32_t* out) noexcept {
  std::uint32_t prev = initial;
  for (std::uint32_t i = 0; i < kBlockLen; ++i) {
    out[i] = values[i] - prev;
    prev = values[i];
  }
}

std::uint32_t num_bits(const std::uint32_t* values) {
  std::uint32_t bits = 0;
  for (std::uint32_t i = 0; i < kBlockLen; ++i) bits |= values[i];
  return width_of(bits);
}

// The first difference is taken against initial, so packing and unpacking must use the same
// initial for this width to hold.
std::uint32_t num_bits_sorted(std::uint32_t initial, const std::uint32_t* values) {
  std::uint32_t bits = 0;
  std::uint32_t prev = initial;
  for (std::uint32_t i = 0; i < kBlockLen; ++i) {
    bits |= values[i] - prev;
    prev = values[i];
  }
  return width_of(bits);
}

void pack(const std::uint32_t* values, std::uint8_t* out, std::uint32_t num_bits) {
  kPack[num_bits](values, out);
}

void pack_sorted(std::uint32_t initial, const std::uint32_t* values, std::uint8_t* out,
                 std::uint32_t num_bits) {
  std::uint32_t d[kBlockLen];
  deltas(initial, values, d);
  kPack[num_bits](d, out);
}

void unpack(const std::uint8_t* in, std::uint32_t* out, std::uint32_t num_bits) {
  kUnpack[num_bits](0, in, out);
}

void unpack_sorted(std::uint32_t initial, const std::uint8_t* in, std::uint32_t* out,
                   std::uint32_t num_bits) {
  kUnpackSorted[num_bits](initial, in, out);
}

}  // namespace

// constinit guarantees the table is filled at compile time, so other static initialisers can use
// it in any order.
constinit const BlockKernels scalar_kernels = {
    &num_bits,      &num_bits_sorted, &pack, &pack_sorted, &unpack, &unpack_sorted, kUnpack.data(),
    kUnpackSorted.data(),
};

}  // namespace tessera::bitpacker::detail
