// Fast-field column reads and writes over 1 M values: get_val and get_range
// per codec (the figure is time per value), the codec choice (estimates from
// sampled positions), and writing a whole column through the serializer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tessera/common/write.h"
#include "tessera/directory/composite_file.h"
#include "tessera/fastfield/bitpacked.h"
#include "tessera/fastfield/linear_interpol.h"
#include "tessera/fastfield/multilinear_interpol.h"
#include "tessera/fastfield/reader.h"
#include "tessera/fastfield/serializer.h"

namespace tessera::fastfield {
namespace {

// Measures codecs on one shared in-memory column, with no disk involved. The read benchmarks get
// their reader from reader_for, which encodes the column with a codec they name, while the other
// two start from the raw values and their stats. All but the codec choice report through
// per_value, so their figures compare directly whatever the number of values per iteration.
constexpr std::size_t kValues = 1'000'000;

// A timestamp-like column: rising with noise, so every codec applies.
const std::vector<std::uint64_t>& column() {
  // Built once, on first use, from a fixed seed, so every benchmark and every run sees the same
  // values.
  static const std::vector<std::uint64_t> values = [] {
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> v(kValues);
    // Noise of up to 999 outweighs the step of 13, so neighbours can fall as well as rise. Values
    // span at most 13,000,986.
    for (std::size_t i = 0; i < kValues; ++i) v[i] = 1'600'000'000ULL + i * 13 + (rng() % 1000);
    return v;
  }();
  return values;
}

// Scans for both ends, since the noise means the first and last values need not be the extremes.
// The column must not be empty.
FastFieldStats stats() {
  const auto& v = column();
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return {*lo, *hi, v.size()};
}

FastFieldReader reader_for(FastFieldCodecType codec) {
  VecValueSource source(column());
  common::VecWriter sink;
  ColumnOutput out(sink);
  // The codec byte goes in ahead of the codec's own data, because the reader is opened on the
  // whole buffer and has no other word of which codec wrote it.
  out.buffer().push_back(static_cast<std::uint8_t>(codec));
  const auto s = stats();
  IoResult<void> r;
  switch (codec) {
    case FastFieldCodecType::Bitpacked: r = BitpackedCodec::serialize(out, source, s); break;
    case FastFieldCodecType::LinearInterpol:
      r = LinearInterpolCodec::serialize(out, source, s, *LinearInterpolCodec::plan(source, s));
      break;
    case FastFieldCodecType::MultiLinearInterpol: r = MultiLinearInterpolCodec::serialize(out, source, s); break;
  }
  if (!r) std::abort();
  auto reader = open_fast_field_reader(common::OwnedBytes(sink.take()));
  if (!reader) std::abort();
  return std::move(*reader);
}

// A rate is values per second; inverting it gives seconds per value. Ten iterations of 1,000,000
// values in 0.02 s come out as 2 ns.
void per_value(benchmark::State& state, std::size_t values_per_iteration) {
  state.counters["per_value"] = benchmark::Counter(static_cast<double>(state.iterations() * values_per_iteration),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GetVal(benchmark::State& state) {
  const auto reader = reader_for(static_cast<FastFieldCodecType>(state.range(0)));
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kValues; ++i) sum += reader.get_val(i);
    benchmark::DoNotOptimize(sum);
  }
  per_value(state, kValues);
}
// The arguments are the raw enum values that the benchmark casts to a codec.
BENCHMARK(BM_GetVal)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_GetRange(benchmark::State& state) {
  const auto reader = reader_for(static_cast<FastFieldCodecType>(state.range(0)));
  std::vector<std::uint64_t> out(4096);
  for (auto _ : state) {
    // Reads whole blocks only: 244 blocks of 4096 cover 999,424 values, and the last 576 are left
    // out. The count given to per_value is rounded down the same way.
    for (std::size_t start = 0; start + out.size() <= kValues; start += out.size()) {
      reader.get_range(start, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  per_value(state, kValues / out.size() * out.size());
}
BENCHMARK(BM_GetRange)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_ChooseCodec(benchmark::State& state) {
  VecValueSource source(column());
  // Taken outside the loop, so the full scan for the extremes stays out of the figure.
  const auto s = stats();
  for (auto _ : state) benchmark::DoNotOptimize(choose_codec(codec_estimates(source, s)));
}
BENCHMARK(BM_ChooseCodec);

void BM_SerializeColumn(benchmark::State& state) {
  VecValueSource source(column());
  const auto s = stats();
  for (auto _ : state) {
    // Closing consumes the serializer, so each iteration needs a new one with its own empty sink.
    FastFieldSerializer serializer(directory::CompositeWrite(std::make_unique<common::VecWriter>()));
    if (!serializer.serialize_fast_column(schema::Field(0), s, source)) std::abort();
    benchmark::DoNotOptimize(std::move(serializer).close());
  }
  per_value(state, kValues);
}
BENCHMARK(BM_SerializeColumn)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessera::fastfield
