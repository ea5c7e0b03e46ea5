// CRC-32 throughput at small, page and large sizes, folding path and table path.
#include <benchmark/benchmark.h>

#include <vector>

#include "tessera/common/crc32.h"

namespace {

// Times the checksum twice over the same bytes, once through crc32_of, which may use carry-less
// multiplication, and once through the table alone. The bytes are a fixed pattern, bits 13 to 20
// of a multiple of the index, built before timing starts.
std::vector<std::uint8_t> make_data(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  return v;
}

void BM_Crc32(benchmark::State& state) {
  const auto data = make_data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tessera::common::crc32_of(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  // Records the path in use on this processor; the wide one is asked about first, as the more
  // specific answer.
  state.SetLabel(tessera::common::crc32_uses_wide_clmul() ? "clmul, 512-bit from 1 KiB"
                 : tessera::common::crc32_uses_clmul()   ? "clmul"
                                                         : "table");
}
// The same sizes as for the table below, so that results pair up by size.
BENCHMARK(BM_Crc32)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);

void BM_Crc32Table(benchmark::State& state) {
  const auto data = make_data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tessera::common::crc32_table_only(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Table)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);

}  // namespace
