// Document store throughput: block compression, document lookups on a cache hit
// and a miss, live-document iteration, and the block cache under 8 threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tessera/common/alive_bitset.h"
#include "tessera/common/write.h"
#include "tessera/directory/file_slice.h"
#include "tessera/schema/document.h"
#include "tessera/store/compressors.h"
#include "tessera/store/store_reader.h"
#include "tessera/store/store_writer.h"

namespace {

using namespace tessera;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kNumDocs = 100000;

// Records like the program's: a name, a path and a flag.
std::vector<Bytes> make_records(std::uint32_t n) {
  std::mt19937 rng(1);
  auto word = [&] {
    std::string w;
    const int len = 3 + rng() % 9;
    for (int i = 0; i < len; ++i) w.push_back(static_cast<char>('a' + rng() % 26));
    return w;
  };
  std::vector<Bytes> records;
  records.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    schema::Document doc;
    const std::string name = word() + ".txt";
    doc.add_text(schema::Field(0), name);
    const std::string path = "C:/Users/" + word() + "/Documents/" + word() + "/" + name;
    doc.add_bytes(schema::Field(1), std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
    doc.add_u64(schema::Field(2), 0);
    Bytes out;
    (void)doc.serialize(out);
    records.push_back(std::move(out));
  }
  return records;
}

const std::vector<Bytes>& records() {
  static const std::vector<Bytes> r = make_records(kNumDocs);
  return r;
}

const Bytes& store_file() {
  static const Bytes bytes = [] {
    auto sink = std::make_unique<common::VecWriter>();
    auto* out = sink.get();
    store::StoreWriter writer(std::move(sink), store::Compressor::Lz4);
    for (const auto& r : records()) (void)writer.store_bytes(r);
    (void)std::move(writer).close();
    return out->bytes();
  }();
  return bytes;
}

store::StoreReader open_store(std::size_t cache_blocks) {
  return *store::StoreReader::open(directory::FileSlice(Bytes(store_file())), cache_blocks);
}

Bytes raw_block() {
  Bytes block;
  for (const auto& r : records()) {
    block.push_back(static_cast<std::uint8_t>(r.size() | 0x80));  // records here are < 128 bytes
    block.insert(block.end(), r.begin(), r.end());
    if (block.size() > store::StoreWriter::kBlockSize) break;
  }
  return block;
}

void BM_Lz4CompressBlock(benchmark::State& state) {
  const Bytes raw = raw_block();
  Bytes out;
  for (auto _ : state) {
    (void)store::compress_block(store::Compressor::Lz4, raw, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
  state.counters["ratio"] = static_cast<double>(raw.size()) / static_cast<double>(out.size());
}
BENCHMARK(BM_Lz4CompressBlock);

void BM_Lz4DecompressBlock(benchmark::State& state) {
  const Bytes raw = raw_block();
  Bytes packed;
  (void)store::compress_block(store::Compressor::Lz4, raw, packed);
  Bytes out;
  for (auto _ : state) {
    (void)store::decompress_block(store::Compressor::Lz4, packed, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_Lz4DecompressBlock);

void BM_GetCacheHit(benchmark::State& state) {
  const auto reader = open_store(store::StoreReader::kCacheNumBlocks);
  std::uint32_t doc = 0;
  for (auto _ : state) {
    auto bytes = reader.get_document_bytes(doc);
    benchmark::DoNotOptimize(bytes);
    doc = (doc + 1) % 64;  // all in the first block
  }
}
BENCHMARK(BM_GetCacheHit);

void BM_GetCacheMiss(benchmark::State& state) {
  // One cached block and lookups that alternate between far-apart blocks.
  const auto reader = open_store(1);
  std::uint32_t i = 0;
  for (auto _ : state) {
    const std::uint32_t doc = (i++ % 2) ? 10 : kNumDocs - 10;
    auto bytes = reader.get_document_bytes(doc);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["misses"] = static_cast<double>(reader.cache_stats().cache_misses);
}
BENCHMARK(BM_GetCacheMiss);

void BM_IterRaw(benchmark::State& state) {
  const auto reader = open_store(store::StoreReader::kCacheNumBlocks);
  const int deleted_percent = static_cast<int>(state.range(0));
  std::vector<std::uint32_t> deleted;
  std::mt19937 rng(3);
  for (std::uint32_t d = 0; d < kNumDocs; ++d)
    if (static_cast<int>(rng() % 100) < deleted_percent) deleted.push_back(d);
  const auto alive = common::AliveBitSet::for_test_from_deleted_docs(deleted, kNumDocs);
  std::size_t produced = 0;
  for (auto _ : state) {
    auto it = reader.iter_raw(deleted.empty() ? nullptr : &alive);
    while (auto record = it.next()) {
      benchmark::DoNotOptimize(record);
      ++produced;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(produced));
}
BENCHMARK(BM_IterRaw)->Arg(0)->Arg(50);

void BM_CacheContention(benchmark::State& state) {
  static const auto reader = open_store(store::StoreReader::kCacheNumBlocks);
  // Documents of the first 80 blocks: every lookup after warm-up is a hit.
  std::mt19937 rng(static_cast<unsigned>(state.thread_index()));
  const std::uint32_t span = 80 * 150;
  for (auto _ : state) {
    auto bytes = reader.get_document_bytes(static_cast<std::uint32_t>(rng() % span));
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheContention)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
