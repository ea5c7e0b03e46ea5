// Bit-packer reads by index (ns per value) at several widths, and packing.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tessera/bitpacker/bitpacker.h"

namespace {

// Times packing at a fixed bit width, reading it back by index, and a blocked packer that is given
// no width. The read benchmark gets its bytes from packed() before its loop starts, the write
// benchmark refills one buffer in each iteration, and the blocked one times adding and reading
// together. Each iteration handles 65536 values and the item count is iterations times that, so
// the rates compare per value.
constexpr std::size_t kValues = 1 << 16;

std::vector<std::uint8_t> packed(std::uint8_t width) {
  std::mt19937_64 rng(9);
  std::vector<std::uint8_t> out;
  tessera::bitpacker::BitPacker p;
  // The mask cuts each random number to the width it is written with; at width 7 that leaves 0 to
  // 127.
  for (std::size_t i = 0; i < kValues; ++i) p.write(rng() & tessera::bitpacker::low_bits_mask(width), width, out);
  p.close(out);
  return out;
}

void BM_BitUnpackerGet(benchmark::State& state) {
  const auto width = static_cast<std::uint8_t>(state.range(0));
  const auto data = packed(width);
  const tessera::bitpacker::BitUnpacker u(width);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kValues; ++i) sum += u.get(i, data);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_BitUnpackerGet)->Arg(1)->Arg(7)->Arg(13)->Arg(32)->Arg(64);

void BM_BitPackerWrite(benchmark::State& state) {
  const auto width = static_cast<std::uint8_t>(state.range(0));
  std::vector<std::uint8_t> out;
  // Room for the widest case, 65536 values of 8 bytes, and 8 bytes more, so that growth of the
  // vector stays out of the timing.
  out.reserve(kValues * 8 + 8);
  const std::uint64_t mask = tessera::bitpacker::low_bits_mask(width);
  for (auto _ : state) {
    out.clear();
    tessera::bitpacker::BitPacker p;
    // The product wraps modulo 2^64 and spreads the bits without running a random generator inside
    // the timed loop.
    for (std::size_t i = 0; i < kValues; ++i) p.write((i * 0x9E3779B97F4A7C15ull) & mask, width, out);
    p.close(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_BitPackerWrite)->Arg(1)->Arg(7)->Arg(13)->Arg(32)->Arg(64);

void BM_BlockedBitpackerAddGet(benchmark::State& state) {
  for (auto _ : state) {
    tessera::bitpacker::BlockedBitpacker b;
    // Values run from 1000 to 5095; i = 1 gives 1000 + 7919 % 4096 = 4823.
    for (std::size_t i = 0; i < kValues; ++i) b.add(1000 + (i * 7919) % 4096);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kValues; ++i) sum += b.get(i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
}
BENCHMARK(BM_BlockedBitpackerAddGet);

}  // namespace
