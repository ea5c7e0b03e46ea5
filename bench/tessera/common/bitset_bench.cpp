// Bit-set population count and intersection over 1 M bits.
#include <benchmark/benchmark.h>

#include <random>

#include "tessera/common/bitset.h"

namespace {

// Times counting, intersecting and iterating over random sets from random_set. Intersection is
// measured twice, once between two read-only sets and once as an update in place of a mutable
// copy. The sets are built before the loops, from seeds 1 and 2 where two are needed.
constexpr std::uint32_t kBits = 1 << 20;

tessera::common::BitSet random_set(std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto set = tessera::common::bitset_with_max(kBits);
  for (std::uint32_t v = 0; v < kBits; ++v) {
    // The lowest bit of each draw decides, so about half of the 1048576 values are in the set.
    if (rng() & 1) set.insert(v);
  }
  return set;
}

void BM_ReadOnlyBitSetPopcount(benchmark::State& state) {
  const auto set = tessera::common::ReadOnlyBitSet::from(random_set(1));
  for (auto _ : state) benchmark::DoNotOptimize(set.len());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (kBits / 8));
}
BENCHMARK(BM_ReadOnlyBitSetPopcount);

void BM_IntersectBitsets(benchmark::State& state) {
  const auto a = tessera::common::ReadOnlyBitSet::from(random_set(1));
  const auto b = tessera::common::ReadOnlyBitSet::from(random_set(2));
  for (auto _ : state) benchmark::DoNotOptimize(tessera::common::intersect_bitsets(a, b).max_value());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (kBits / 8));
}
BENCHMARK(BM_IntersectBitsets);

void BM_BitSetIntersectUpdate(benchmark::State& state) {
  const auto a = random_set(1);
  const auto b = tessera::common::ReadOnlyBitSet::from(random_set(2));
  for (auto _ : state) {
    // The update changes its set, so each iteration needs a fresh copy; without it, later ones
    // would start from the finished intersection. The copying is part of the time.
    auto copy = a;
    copy.intersect_update(b);
    benchmark::DoNotOptimize(copy.len());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (kBits / 8));
}
BENCHMARK(BM_BitSetIntersectUpdate);

void BM_ReadOnlyBitSetIterate(benchmark::State& state) {
  const auto set = tessera::common::ReadOnlyBitSet::from(random_set(1));
  for (auto _ : state) {
    auto it = set.iter();
    // The sum comes to about 2^38, too large for 32 bits.
    std::uint64_t n = 0;
    while (auto v = it.next()) n += *v;
    benchmark::DoNotOptimize(n);
  }
  // The expected size of the set, 524288, stands in for its exact count.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (kBits / 2));
}
BENCHMARK(BM_ReadOnlyBitSetIterate);

}  // namespace
