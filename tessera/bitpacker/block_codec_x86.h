// Block kernels over 128-bit vectors, shared by the SSE2 and SSE4.1 builds.
//
// One output group of a block (word m of the four lanes) is one vector, so a
// whole block is 32 value vectors and w word vectors; every width gets its own
// unrolled instantiation with constant shifts. `Isa` supplies the one step
// that differs between instruction sets: the vector of neighbour differences.
//
// Only block_codec_sse2.cpp and block_codec_sse41.cpp include this file, each
// compiled for its own instruction set. Everything here has internal linkage
// so that the two builds can never be merged by the linker.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <utility>

#include "tessera/bitpacker/block_codec_kernels.h"

namespace tessera::bitpacker::detail {
namespace {

template <std::uint32_t W>
inline __m128i low_mask_vec() {
  if constexpr (W == 32) {
    return _mm_set1_epi32(-1);
  } else {
    return _mm_set1_epi32(static_cast<int>((std::uint32_t{1} << W) - 1));
  }
}

[[gnu::always_inline]] inline __m128i load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
[[gnu::always_inline]] inline void store(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

inline std::uint32_t width_of_vec(__m128i bits) {
  bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(1, 0, 3, 2)));
  bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(2, 3, 0, 1)));
  const auto b = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bits));
  return b == 0 ? 0 : 32 - static_cast<std::uint32_t>(__builtin_clz(b));
}

template <class Isa>
std::uint32_t simd_num_bits(const std::uint32_t* values) {
  // Four accumulators keep the OR chains short.
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
  for (std::uint32_t k = 0; k < 32; k += 4) {
    a0 = _mm_or_si128(a0, load(values + 4 * k));
    a1 = _mm_or_si128(a1, load(values + 4 * k + 4));
    a2 = _mm_or_si128(a2, load(values + 4 * k + 8));
    a3 = _mm_or_si128(a3, load(values + 4 * k + 12));
  }
  return width_of_vec(_mm_or_si128(_mm_or_si128(a0, a1), _mm_or_si128(a2, a3)));
}

template <class Isa>
std::uint32_t simd_num_bits_sorted(std::uint32_t initial, const std::uint32_t* values) {
  __m128i prev = _mm_set1_epi32(static_cast<int>(initial));
  __m128i a0 = _mm_setzero_si128(), a1 = a0;
  for (std::uint32_t k = 0; k < 32; k += 2) {
    const __m128i c0 = load(values + 4 * k);
    const __m128i c1 = load(values + 4 * k + 4);
    a0 = _mm_or_si128(a0, Isa::delta(c0, prev));
    a1 = _mm_or_si128(a1, Isa::delta(c1, c0));
    prev = c1;
  }
  return width_of_vec(_mm_or_si128(a0, a1));
}

// The kernels below unroll a block's 32 value vectors through a fold over K = 0..31 of
// steps that take the running vectors by value and return them. Every step is forced
// inline, so an optimised build keeps the vectors in registers, and an unoptimised,
// sanitized one compiles one function per width instead of one per vector, with no
// pointer to the running state for the sanitizers to check at every use.
struct PackState {
  __m128i acc;
  __m128i prev;
};

template <class Isa, std::uint32_t W, bool Sorted, std::uint32_t K>
[[gnu::always_inline]] inline PackState pack_group(PackState s, __m128i mask, const std::uint32_t* values,
                                                   std::uint8_t* out) {
  __m128i x = load(values + 4 * K);
  if constexpr (Sorted) {
    const __m128i d = Isa::delta(x, s.prev);
    s.prev = x;
    x = d;
  }
  if constexpr (W < 32) x = _mm_and_si128(x, mask);
  constexpr std::uint32_t bit = K * W;
  constexpr std::uint32_t word = bit / 32;
  constexpr std::uint32_t shift = bit % 32;
  if constexpr (shift == 0) {
    s.acc = x;
  } else {
    s.acc = _mm_or_si128(s.acc, _mm_slli_epi32(x, shift));
  }
  if constexpr (shift + W >= 32) {
    store(out + 16 * word, s.acc);
    if constexpr (shift + W > 32) s.acc = _mm_srli_epi32(x, 32 - shift);
  }
  return s;
}

template <class Isa, std::uint32_t W, bool Sorted, std::uint32_t... K>
[[gnu::always_inline]] inline void pack_groups(std::uint32_t initial, const std::uint32_t* values,
                                               std::uint8_t* out, std::integer_sequence<std::uint32_t, K...>) {
  const __m128i mask = low_mask_vec<W>();
  PackState s{_mm_setzero_si128(), _mm_set1_epi32(static_cast<int>(initial))};
  ((s = pack_group<Isa, W, Sorted, K>(s, mask, values, out)), ...);
}

template <class Isa, std::uint32_t W, bool Sorted>
void simd_pack_w(std::uint32_t initial, const std::uint32_t* values, std::uint8_t* out) {
  if constexpr (W > 0) {
    pack_groups<Isa, W, Sorted>(initial, values, out, std::make_integer_sequence<std::uint32_t, 32>{});
  }
}

struct UnpackState {
  __m128i cur;   // the word vector value K starts in
  __m128i prev;  // the running total of a sorted block
};

template <class Isa, std::uint32_t W, bool Sorted, std::uint32_t K>
[[gnu::always_inline]] inline UnpackState unpack_group(UnpackState s, __m128i mask, const std::uint8_t* in,
                                                       std::uint32_t* out) {
  constexpr std::uint32_t bit = K * W;
  constexpr std::uint32_t word = bit / 32;
  constexpr std::uint32_t shift = bit % 32;
  __m128i x = shift == 0 ? s.cur : _mm_srli_epi32(s.cur, shift);
  if constexpr (shift + W > 32) {
    s.cur = load(in + 16 * (word + 1));
    x = _mm_or_si128(x, _mm_slli_epi32(s.cur, 32 - shift));
  } else if constexpr (shift + W == 32 && word + 1 < W) {
    s.cur = load(in + 16 * (word + 1));
  }
  // A value ending exactly at the top of its word needs no mask.
  if constexpr (shift + W != 32) x = _mm_and_si128(x, mask);
  if constexpr (Sorted) {
    // Prefix sum inside the vector, then add the running total. The total
    // advances by the vector's own last lane, so the loop-carried chain is
    // a single add per vector.
    x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
    store(out + 4 * K, _mm_add_epi32(x, s.prev));
    s.prev = _mm_add_epi32(s.prev, _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3)));
  } else {
    store(out + 4 * K, x);
  }
  return s;
}

template <class Isa, std::uint32_t W, bool Sorted, std::uint32_t... K>
[[gnu::always_inline]] inline void unpack_groups(std::uint32_t initial, const std::uint8_t* in,
                                                 std::uint32_t* out, std::integer_sequence<std::uint32_t, K...>) {
  const __m128i mask = low_mask_vec<W>();
  UnpackState s{load(in), _mm_set1_epi32(static_cast<int>(initial))};
  ((s = unpack_group<Isa, W, Sorted, K>(s, mask, in, out)), ...);
}

template <class Isa, std::uint32_t W, bool Sorted>
void simd_unpack_w(std::uint32_t initial, const std::uint8_t* in, std::uint32_t* out) {
  if constexpr (W == 0) {
    const __m128i fill = Sorted ? _mm_set1_epi32(static_cast<int>(initial)) : _mm_setzero_si128();
    for (std::uint32_t k = 0; k < 32; ++k) store(out + 4 * k, fill);
  } else {
    unpack_groups<Isa, W, Sorted>(initial, in, out, std::make_integer_sequence<std::uint32_t, 32>{});
  }
}

template <class Isa, bool Sorted, std::uint32_t... W>
constexpr auto simd_pack_table(std::integer_sequence<std::uint32_t, W...>) {
  using Pack = void (*)(std::uint32_t, const std::uint32_t*, std::uint8_t*);
  struct Table {
    Pack fn[33];
  };
  return Table{{&simd_pack_w<Isa, W, Sorted>...}};
}

template <class Isa, bool Sorted, std::uint32_t... W>
constexpr auto simd_unpack_table(std::integer_sequence<std::uint32_t, W...>) {
  struct Table {
    UnpackKernel fn[33];
  };
  return Table{{&simd_unpack_w<Isa, W, Sorted>...}};
}

using Widths = std::make_integer_sequence<std::uint32_t, 33>;

template <class Isa>
struct SimdKernels {
  static constexpr auto pack_plain = simd_pack_table<Isa, false>(Widths{});
  static constexpr auto pack_delta = simd_pack_table<Isa, true>(Widths{});
  static constexpr auto unpack_plain = simd_unpack_table<Isa, false>(Widths{});
  static constexpr auto unpack_delta = simd_unpack_table<Isa, true>(Widths{});

  static std::uint32_t num_bits(const std::uint32_t* values) { return simd_num_bits<Isa>(values); }
  static std::uint32_t num_bits_sorted(std::uint32_t initial, const std::uint32_t* values) {
    return simd_num_bits_sorted<Isa>(initial, values);
  }
  static void pack(const std::uint32_t* values, std::uint8_t* out, std::uint32_t num_bits) {
    pack_plain.fn[num_bits](0, values, out);
  }
  static void pack_sorted(std::uint32_t initial, const std::uint32_t* values, std::uint8_t* out,
                          std::uint32_t num_bits) {
    pack_delta.fn[num_bits](initial, values, out);
  }
  static void unpack(const std::uint8_t* in, std::uint32_t* out, std::uint32_t num_bits) {
    unpack_plain.fn[num_bits](0, in, out);
  }
  static void unpack_sorted(std::uint32_t initial, const std::uint8_t* in, std::uint32_t* out,
                            std::uint32_t num_bits) {
    unpack_delta.fn[num_bits](initial, in, out);
  }

  static constexpr BlockKernels kernels() {
    return {&num_bits, &num_bits_sorted, &pack,           &pack_sorted,
            &unpack,   &unpack_sorted,   unpack_plain.fn, unpack_delta.fn};
  }
};

}  // namespace
}  // namespace tessera::bitpacker::detail
