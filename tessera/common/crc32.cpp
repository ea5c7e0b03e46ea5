#include "tessera/common/crc32.h"

#include <zlib.h>

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessera::common {
namespace {

// zlib's table-driven CRC (its length argument is a uInt: feed huge inputs in pieces).
std::uint32_t crc32_table(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const std::size_t chunk = n < (1u << 30) ? n : (1u << 30);
    crc = static_cast<std::uint32_t>(::crc32(crc, p, static_cast<uInt>(chunk)));
    p += chunk;
    n -= chunk;
  }
  return crc;
}

// Byte-at-a-time table for short inputs, where zlib's set-up costs more than the work.
constexpr auto kByteTable = [] {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

std::uint32_t crc32_short(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = ~crc;
  for (std::size_t i = 0; i < n; ++i) c = kByteTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

constexpr std::size_t kShortLen = 64;

#if defined(__x86_64__)

// Folding with carry-less multiplication: four 128-bit lanes are folded 64 bytes
// at a time, then into one lane, then reduced to 32 bits (Barrett). The constants
// are powers of x modulo the bit-reflected IEEE polynomial:
//   k1 = x^(4*128+32), k2 = x^(4*128-32), k3 = x^(128+32), k4 = x^(128-32),
//   k5 = x^64, then the reduction pair (P', mu).
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold_lane(__m128i acc, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Folds four 128-bit lanes (x1 earliest) and the remaining 16-byte blocks into
// one lane, then reduces it to the 32-bit CRC register.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t finish_lanes(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                                                   const std::uint8_t* buf, std::size_t len) {
  alignas(16) static constexpr std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static constexpr std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static constexpr std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
  const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  __m128i x0;
  // Four lanes into one.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = fold_lane(x1, x0, x2);
  x1 = fold_lane(x1, x0, x3);
  x1 = fold_lane(x1, x0, x4);
  while (len >= 16) {
    x1 = fold_lane(x1, x0, load(buf));
    buf += 16;
    len -= 16;
  }

  // 128 bits to 64.
  x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  x3 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, x3);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);

  // Barrett reduction to 32 bits.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(x1, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
  x2 = _mm_and_si128(x2, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

// `crc` is the raw register (not inverted); `len` is a multiple of 16, >= 64.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t crc32_fold(std::uint32_t crc, const std::uint8_t* buf,
                                                                 std::size_t len) {
  alignas(16) static constexpr std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };

  __m128i x1 = load(buf + 0x00);
  __m128i x2 = load(buf + 0x10);
  __m128i x3 = load(buf + 0x20);
  __m128i x4 = load(buf + 0x30);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  buf += 64;
  len -= 64;

  while (len >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
    const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
    const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
    x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
    x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), load(buf + 0x00));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), load(buf + 0x10));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), load(buf + 0x20));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), load(buf + 0x30));
    buf += 64;
    len -= 64;
  }

  return finish_lanes(x1, x2, x3, x4, buf, len);
}


__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i fold_wide(__m512i acc, __m512i k, __m512i next) {
  const __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

// The same folding over four 512-bit registers, 256 bytes a step (distance
// 4 * 512 bits: k = x^(2048+32), x^(2048-32)), then the registers into one and
// that one into four 128-bit lanes. `len` is a multiple of 16, >= 256.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1"))) std::uint32_t crc32_fold_avx512(std::uint32_t crc,
                                                                                         const std::uint8_t* buf,
                                                                                         std::size_t len) {
  // Each constant pair in all four lanes. Spelt out rather than broadcast from a 128-bit
  // value: GCC 12's _mm512_broadcast_i32x4 starts from an undefined register, which its
  // own header initialises from itself (-Wuninitialized).
  const __m512i k2048 = _mm512_set_epi64(0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a, 0x01322d1430,
                                         0x011542778a, 0x01322d1430, 0x011542778a);
  const __m512i k512 = _mm512_set_epi64(0x01c6e41596, 0x0154442bd4, 0x01c6e41596, 0x0154442bd4, 0x01c6e41596,
                                        0x0154442bd4, 0x01c6e41596, 0x0154442bd4);

  __m512i z0 = _mm512_loadu_si512(buf);
  __m512i z1 = _mm512_loadu_si512(buf + 64);
  __m512i z2 = _mm512_loadu_si512(buf + 128);
  __m512i z3 = _mm512_loadu_si512(buf + 192);
  z0 = _mm512_xor_si512(z0, _mm512_inserti32x4(_mm512_setzero_si512(), _mm_cvtsi32_si128(static_cast<int>(crc)), 0));
  buf += 256;
  len -= 256;
  while (len >= 256) {
    z0 = fold_wide(z0, k2048, _mm512_loadu_si512(buf));
    z1 = fold_wide(z1, k2048, _mm512_loadu_si512(buf + 64));
    z2 = fold_wide(z2, k2048, _mm512_loadu_si512(buf + 128));
    z3 = fold_wide(z3, k2048, _mm512_loadu_si512(buf + 192));
    buf += 256;
    len -= 256;
  }
  z0 = fold_wide(z0, k512, z1);
  z0 = fold_wide(z0, k512, z2);
  z0 = fold_wide(z0, k512, z3);
  while (len >= 64) {
    z0 = fold_wide(z0, k512, _mm512_loadu_si512(buf));
    buf += 64;
    len -= 64;
  }
  // The zero-masked extracts: GCC 12's plain ones start from an undefined register too.
  return finish_lanes(_mm512_maskz_extracti32x4_epi32(0xF, z0, 0), _mm512_maskz_extracti32x4_epi32(0xF, z0, 1),
                      _mm512_maskz_extracti32x4_epi32(0xF, z0, 2), _mm512_maskz_extracti32x4_epi32(0xF, z0, 3), buf, len);
}

bool detect_clmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool detect_wide_clmul() {
  __builtin_cpu_init();
  return detect_clmul() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
}

#endif

constexpr std::size_t kFoldMinLen = 64;
// Below this the 512-bit path does not pay for itself.
constexpr std::size_t kWideFoldMinLen = 1024;

}  // namespace

bool crc32_uses_wide_clmul() {
#if defined(__x86_64__)
  static const bool supported = detect_wide_clmul();
  return supported;
#else
  return false;
#endif
}

bool crc32_uses_clmul() {
#if defined(__x86_64__)
  static const bool supported = detect_clmul();
  return supported;
#else
  return false;
#endif
}

Crc32::Crc32() : clmul_(crc32_uses_clmul()), wide_clmul_(crc32_uses_wide_clmul()) {}

void Crc32::update(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
#if defined(__x86_64__)
  if (clmul_ && n >= kFoldMinLen) {
    const std::size_t folded = n & ~std::size_t{15};
    crc_ = ~(wide_clmul_ && folded >= kWideFoldMinLen ? crc32_fold_avx512(~crc_, p, folded) : crc32_fold(~crc_, p, folded));
    p += folded;
    n -= folded;
  }
#endif
  crc_ = n < kShortLen ? crc32_short(crc_, p, n) : crc32_table(crc_, p, n);
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  Crc32 crc;
  crc.update(bytes);
  return crc.finalize();
}

std::uint32_t crc32_table_only(std::span<const std::uint8_t> bytes) {
  return crc32_table(0, bytes.data(), bytes.size());
}

}  // namespace tessera::common
