// Block pack and unpack throughput per implementation and width, in integers
// per second on one core. Data stays in L1: this measures the kernels.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "tessera/bitpacker/block_codec.h"

namespace tessera::bitpacker {
namespace {

using Kind = BlockBitPacker::Kind;
using Block = std::array<std::uint32_t, POSTINGS_BLOCK_LEN>;
// The timed loops take these blocks in turn, so that successive iterations work on different
// values.
constexpr std::size_t kBlocks = 16;

// The numbers travel as the second benchmark argument and BM_Block casts them back, so they also
// show in the names of the results; renumbering makes old and new results hard to match.
enum Op { Pack = 0, PackSorted = 1, Unpack = 2, UnpackSorted = 3 };

// The three vectors are parallel: block b has its values, its packed bytes from b *
// MAX_PACKED_BLOCK_BYTES on, and the number its first difference is taken from.
struct Fixture {
  std::vector<Block> values;  // sorted when the op is sorted
  std::vector<std::uint8_t> packed;
  std::vector<std::uint32_t> initials;
};

// Fills and packs every block with the packer under test. The seed is fixed, so each
// implementation gets the same numbers for a given width and order.
Fixture make_fixture(const BlockBitPacker& packer, std::uint32_t w, bool sorted) {
  std::mt19937 rng(42);
  // Shifting a 32-bit one by 32 is undefined, so width 32 takes its mask from ~0u; width 7 gives
  // 127.
  const std::uint32_t mask = w == 32 ? ~0u : (1u << w) - 1;
  Fixture f;
  f.values.resize(kBlocks);
  f.packed.resize(kBlocks * MAX_PACKED_BLOCK_BYTES);
  std::uint32_t acc = 0;
  for (std::size_t b = 0; b < kBlocks; ++b) {
    // Stored before the inner loop moves acc on: 0 for the first block, afterwards the last value
    // of the block before.
    f.initials.push_back(acc);
    for (auto& x : f.values[b]) {
      const std::uint32_t r = static_cast<std::uint32_t>(rng()) & mask;
      // In sorted mode the random number is the step, not the value, so the differences are what
      // fits in w bits: steps 5 and 3 from 0 give the values 5 and 8.
      x = sorted ? (acc += r) : r;
    }
    // Every block gets a slot of the largest packed size, so its offset does not depend on w.
    std::span<std::uint8_t> out(f.packed.data() + b * MAX_PACKED_BLOCK_BYTES, MAX_PACKED_BLOCK_BYTES);
    if (sorted) {
      packer.block_compress_sorted(f.initials[b], f.values[b], out, w);
    } else {
      packer.block_compress(f.values[b], out, w);
    }
  }
  return f;
}

// Times one operation on one block per iteration. Support is checked before the packer is built,
// and an unsupported kind is reported as skipped instead of run.
void BM_Block(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const auto op = static_cast<Op>(state.range(1));
  const auto w = static_cast<std::uint32_t>(state.range(2));
  if (!BlockBitPacker::is_supported(kind)) {
    state.SkipWithError("implementation not supported on this processor");
    return;
  }
  const BlockBitPacker packer(kind);
  // The fixture must be packed in the form the operation reads: UnpackSorted needs differences
  // packed from the same initials, Unpack needs plain values.
  const bool sorted = op == PackSorted || op == UnpackSorted;
  Fixture f = make_fixture(packer, w, sorted);
  alignas(64) std::array<std::uint8_t, MAX_PACKED_BLOCK_BYTES> out{};
  alignas(64) Block decoded{};
  std::size_t b = 0;
  for (auto _ : state) {
    const std::span<const std::uint8_t> in(f.packed.data() + b * MAX_PACKED_BLOCK_BYTES,
                                           MAX_PACKED_BLOCK_BYTES);
    switch (op) {
      case Pack:
        packer.block_compress(f.values[b], out, w);
        benchmark::DoNotOptimize(out.data());
        break;
      case PackSorted:
        packer.block_compress_sorted(f.initials[b], f.values[b], out, w);
        benchmark::DoNotOptimize(out.data());
        break;
      case Unpack:
        packer.block_decompress(in, decoded, w);
        benchmark::DoNotOptimize(decoded.data());
        break;
      case UnpackSorted:
        packer.block_decompress_sorted(f.initials[b], in, decoded, w);
        benchmark::DoNotOptimize(decoded.data());
        break;
    }
    // Makes the compiler assume that memory is read here, so the stores into out and decoded
    // cannot be dropped.
    benchmark::ClobberMemory();
    b = (b + 1) % kBlocks;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * POSTINGS_BLOCK_LEN));
  state.SetLabel(std::string(BlockBitPacker::kind_name(kind)));
}

// Width plus packing with the width computed first, as the postings writer does.
void BM_NumBitsSorted(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  if (!BlockBitPacker::is_supported(kind)) {
    state.SkipWithError("implementation not supported on this processor");
    return;
  }
  const BlockBitPacker packer(kind);
  Fixture f = make_fixture(packer, 7, true);
  std::size_t b = 0;
  for (auto _ : state) {
    // Only the search for the width is timed; the values were prepared by make_fixture at width 7.
    benchmark::DoNotOptimize(packer.block_num_bits_sorted(f.initials[b], f.values[b]));
    b = (b + 1) % kBlocks;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * POSTINGS_BLOCK_LEN));
  state.SetLabel(std::string(BlockBitPacker::kind_name(kind)));
}

// Three kinds, four operations and six widths make 72 runs. The order of the arguments must match
// the state.range indexes in BM_Block.
void block_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kind", "op", "w"});
  for (int op : {Pack, PackSorted, Unpack, UnpackSorted}) {
    for (int kind : {0, 1, 2}) {
      for (int w : {1, 3, 7, 12, 20, 32}) b->Args({kind, op, w});
    }
  }
}

BENCHMARK(BM_Block)->Apply(block_args);
BENCHMARK(BM_NumBitsSorted)->ArgName("kind")->DenseRange(0, 2);

}  // namespace
}  // namespace tessera::bitpacker
