// Alive-set work over a 10 M document segment: counting the alive documents
// (population count, done once per opening) and intersecting two sets. Bytes
// per second are over the words of one set (1.25 MB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tessera/common/alive_bitset.h"
#include "tessera/common/bitset.h"
#include "tessera/common/owned_bytes.h"

namespace tessera::common {
namespace {

// Times opening, intersecting and scanning alive sets that are first written out by delete_file
// and then read through open_alive_bitset. Only the first benchmark opens its set inside the loop;
// the other two open theirs beforehand. Fixed seeds keep the deleted documents the same from run
// to run.
constexpr std::uint32_t kDocs = 10'000'000;

std::vector<std::uint8_t> delete_file(std::uint32_t seed) {
  std::mt19937 rng(seed);
  BitSet bitset = bitset_with_max_full(kDocs);
  // One million draws with repeats, so about 9.5 % of the documents end up deleted, not a full 10
  // %.
  for (std::uint32_t i = 0; i < kDocs / 10; ++i) bitset.remove(static_cast<std::uint32_t>(rng() % kDocs));
  VecWriter out;
  (void)write_alive_bitset(bitset, out);
  return out.take();
}

void BM_OpenAndCountAlive(benchmark::State& state) {
  const OwnedBytes body(delete_file(1));
  for (auto _ : state) {
    // Opened anew in each iteration, so that no count from an earlier one can be reused.
    auto set = open_alive_bitset(body);
    benchmark::DoNotOptimize(set->num_alive_docs());
  }
  // Four bytes of the body are not words of the set and are left out.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (body.len() - 4));
}

void BM_Intersect(benchmark::State& state) {
  // Different seeds, so that the two sets lack different documents.
  const auto a = *open_alive_bitset(OwnedBytes(delete_file(1)));
  const auto b = *open_alive_bitset(OwnedBytes(delete_file(2)));
  for (auto _ : state) {
    const AliveBitSet both = intersect_alive_bitsets(a, b);
    benchmark::DoNotOptimize(both.num_alive_docs());
  }
  // 10,000,000 / 8 = 1,250,000 bytes, one set's worth although two are read.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (kDocs / 8));
}

void BM_IsAliveScan(benchmark::State& state) {
  const auto set = *open_alive_bitset(OwnedBytes(delete_file(1)));
  for (auto _ : state) {
    std::uint32_t alive = 0;
    for (std::uint32_t d = 0; d < kDocs; ++d) alive += set.is_alive(d);
    benchmark::DoNotOptimize(alive);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kDocs);
}

BENCHMARK(BM_OpenAndCountAlive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Intersect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IsAliveScan)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessera::common
