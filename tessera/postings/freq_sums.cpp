#include "tessera/postings/freq_sums.h"

#include "tessera/core/check.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessera::postings {

namespace {

void sums_scalar(const std::uint32_t* freqs, std::size_t len, std::uint32_t* out) {
  std::uint32_t sum = 0;
  for (std::size_t slot = 0; slot < len; ++slot) {
    out[slot] = sum;
    sum += freqs[slot];
  }
}

#if defined(__SSE2__)
void sums_sse2(const std::uint32_t* freqs, std::size_t len, std::uint32_t* out) {
  __m128i carry = _mm_setzero_si128();  // the sum of all earlier slots, in every lane
  for (std::size_t slot = 0; slot < len; slot += 4) {
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(freqs + slot));
    // Sums up to each lane, then less the lane's own frequency.
    __m128i upto = _mm_add_epi32(f, _mm_slli_si128(f, 4));
    upto = _mm_add_epi32(upto, _mm_slli_si128(upto, 8));
    upto = _mm_add_epi32(upto, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + slot), _mm_sub_epi32(upto, f));
    carry = _mm_shuffle_epi32(upto, 0xFF);
  }
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx2"))) void sums_avx2(const std::uint32_t* freqs, std::size_t len, std::uint32_t* out) {
  __m256i carry = _mm256_setzero_si256();  // the sum of all earlier slots, in every lane
  const __m256i last_lane = _mm256_set1_epi32(7);
  for (std::size_t slot = 0; slot < len; slot += 8) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(freqs + slot));
    // Sums up to each lane within each half, then the low half's total added
    // to the high half. The carry grows by the group's total, taken apart
    // from it, so that one addition a group is all that waits on the last.
    __m256i upto = _mm256_add_epi32(f, _mm256_slli_si256(f, 4));
    upto = _mm256_add_epi32(upto, _mm256_slli_si256(upto, 8));
    upto = _mm256_add_epi32(upto, _mm256_permute2x128_si256(_mm256_shuffle_epi32(upto, 0xFF), upto, 0x08));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + slot), _mm256_add_epi32(_mm256_sub_epi32(upto, f), carry));
    carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(upto, last_lane));
  }
}
#endif

}  // namespace

bool freq_sums_supported(FreqSumsKind kind) noexcept {
  switch (kind) {
    case FreqSumsKind::Scalar:
      return true;
    case FreqSumsKind::Sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case FreqSumsKind::Avx2:
#if defined(__x86_64__)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

FreqSumsKind best_freq_sums() noexcept {
  static const FreqSumsKind best = freq_sums_supported(FreqSumsKind::Avx2)   ? FreqSumsKind::Avx2
                                   : freq_sums_supported(FreqSumsKind::Sse2) ? FreqSumsKind::Sse2
                                                                             : FreqSumsKind::Scalar;
  return best;
}

std::string_view freq_sums_name(FreqSumsKind kind) noexcept {
  switch (kind) {
    case FreqSumsKind::Scalar:
      return "scalar";
    case FreqSumsKind::Sse2:
      return "sse2";
    case FreqSumsKind::Avx2:
      return "avx2";
  }
  return "?";
}

void exclusive_freq_sums(FreqSumsKind kind, bitpacker::BlockValues freqs, std::size_t len,
                         bitpacker::BlockOutput out) noexcept {
  // Groups of 4 or 8 slots then stay within the block's 128.
  if (len > bitpacker::POSTINGS_BLOCK_LEN) core::abort_with("Frequency sums asked for more slots than a block holds");
  switch (kind) {
#if defined(__x86_64__)
    case FreqSumsKind::Avx2:
      return sums_avx2(freqs.data(), len, out.data());
#endif
#if defined(__SSE2__)
    case FreqSumsKind::Sse2:
      return sums_sse2(freqs.data(), len, out.data());
#endif
    default:
      return sums_scalar(freqs.data(), len, out.data());
  }
}

}  // namespace tessera::postings
