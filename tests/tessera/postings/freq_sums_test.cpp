// Every implementation of the frequency sums against a plain running sum.
#include "tessera/postings/freq_sums.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace tessera::postings {
namespace {

TEST(FreqSums, EveryKindMatchesARunningSum) {
  std::mt19937 rng(3);
  // Small frequencies, the widest allowed, and blocks of every length.
  const std::array<std::uint32_t, 3> limits{4, 1000, (1u << 24) - 1};
  for (const FreqSumsKind kind : {FreqSumsKind::Scalar, FreqSumsKind::Sse2, FreqSumsKind::Avx2}) {
    if (!freq_sums_supported(kind)) continue;
    for (const std::uint32_t limit : limits) {
      for (std::size_t len = 0; len <= bitpacker::POSTINGS_BLOCK_LEN; ++len) {
        std::array<std::uint32_t, bitpacker::POSTINGS_BLOCK_LEN> freqs{}, out{};
        for (std::size_t i = 0; i < len; ++i) freqs[i] = limit == 4 ? rng() % 5 : rng() % (limit + 1);
        out.fill(0xDEADBEEF);
        exclusive_freq_sums(kind, freqs, len, out);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < len; ++i) {
          ASSERT_EQ(out[i], sum) << freq_sums_name(kind) << " slot " << i << " of " << len << ", limit " << limit;
          sum += freqs[i];
        }
        // Nothing is written past the group of 8 that holds the last slot.
        for (std::size_t i = (len + 7) / 8 * 8; i < out.size(); ++i) ASSERT_EQ(out[i], 0xDEADBEEF) << freq_sums_name(kind);
      }
    }
  }
}

}  // namespace
}  // namespace tessera::postings
