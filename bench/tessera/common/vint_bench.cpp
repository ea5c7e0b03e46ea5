// VInt encode and decode cost per value over a mix of small and large values.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tessera/common/vint.h"

namespace {

// Times writing 65536 variable-length integers to a buffer and reading them back. The argument
// caps the bits of the random values, so 7 gives 0 to 127; 64 takes the draw whole, since a shift
// by 64 is undefined. Both directions use the same seed and so the same values.
std::vector<std::uint64_t> make_values(int bits) {
  std::mt19937_64 rng(5);
  std::vector<std::uint64_t> v(1 << 16);
  for (auto& x : v) x = bits >= 64 ? rng() : rng() & ((1ull << bits) - 1);
  return v;
}

void BM_VIntEncode(benchmark::State& state) {
  const auto values = make_values(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> out;
  // Ten bytes per value cover the longest case: 64 bits at 7 per byte.
  out.reserve(values.size() * 10);
  for (auto _ : state) {
    out.clear();
    for (const auto v : values) tessera::common::vint_append(v, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_VIntEncode)->Arg(7)->Arg(14)->Arg(32)->Arg(64);

void BM_VIntDecode(benchmark::State& state) {
  const auto values = make_values(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> bytes;
  for (const auto v : values) tessera::common::vint_append(v, bytes);
  for (auto _ : state) {
    // A new view over all the bytes in each iteration; vint_read moves it forward, and the loop
    // ends once it is empty.
    std::span<const std::uint8_t> cursor(bytes);
    std::uint64_t sum = 0;
    while (!cursor.empty()) sum += *tessera::common::vint_read(cursor);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_VIntDecode)->Arg(7)->Arg(14)->Arg(32)->Arg(64);

}  // namespace
