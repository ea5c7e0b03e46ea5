// Document store throughput: block compression, document lookups on a cache hit
// and a miss, live-document iteration; cache hits against a hash map and
// under several threads against one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/support/paired.h"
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

using trovia_bench::median;
using trovia_bench::run_paired;

double now_ns() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The calling thread's CPU time: on a busy machine the wall clock also counts
// the time the thread waited for a core.
double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Documents of the first 80 blocks: with the default cache every lookup after
// the first pass is a hit.
constexpr std::uint32_t kHotBlocks = 80;

const store::StoreReader& hot_reader() {
  static const store::StoreReader reader = [] {
    auto r = open_store(store::StoreReader::kCacheNumBlocks);
    auto blocks = r.block_checkpoints();
    for (std::uint32_t b = 0; b < kHotBlocks; ++b) {
      const auto c = blocks.next();
      for (std::uint32_t d = c->doc_start; d < c->doc_end; ++d) (void)r.get_document_bytes(d);
    }
    return r;
  }();
  return reader;
}

// Probes into the hot blocks: arg 0 the first record of a block, 1 its last,
// 2 any record.
std::vector<std::uint32_t> hot_probes(int kind, std::size_t n, unsigned seed) {
  std::vector<store::Checkpoint> blocks;
  auto cursor = hot_reader().block_checkpoints();
  for (std::uint32_t b = 0; b < kHotBlocks; ++b) blocks.push_back(*cursor.next());
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> probes(n);
  for (auto& p : probes) {
    const store::Checkpoint& c = blocks[rng() % blocks.size()];
    p = kind == 0 ? c.doc_start : kind == 1 ? c.doc_end - 1 : c.doc_start + rng() % (c.doc_end - c.doc_start);
  }
  return probes;
}

// A cache hit against a hash-map hit on the same records (std::unordered_map
// from document id to the record's bytes, each lookup returning a copy of the
// view), in CPU ns per lookup. Target: ratio <= 3 for every kind of record.
void BM_PairedHitVsHashMap(benchmark::State& state) {
  const store::StoreReader& reader = hot_reader();
  const auto probes = hot_probes(static_cast<int>(state.range(0)), 4096, 5);
  std::unordered_map<std::uint32_t, common::OwnedBytes> map;
  for (std::uint32_t d : probes) map.emplace(d, *reader.get_document_bytes(d));
  std::size_t sink = 0;
  run_paired(
      state,
      [&] {
        const double start = thread_cpu_ns();
        for (std::uint32_t d : probes) {
          auto bytes = reader.get_document_bytes(d);
          sink += bytes->len();
          benchmark::DoNotOptimize(bytes);
        }
        return (thread_cpu_ns() - start) / static_cast<double>(probes.size());
      },
      [&] {
        const double start = thread_cpu_ns();
        for (std::uint32_t d : probes) {
          common::OwnedBytes bytes = map.find(d)->second;
          sink += bytes.len();
          benchmark::DoNotOptimize(bytes);
        }
        return (thread_cpu_ns() - start) / static_cast<double>(probes.size());
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_PairedHitVsHashMap)->Arg(0)->Arg(1)->Arg(2);

// Rounds over each thread's probes: long enough that a batch outlasts the
// scheduler's time slices on a busy machine.
constexpr int kHitRounds = 10;

struct HitsTime {
  double wall_ns = 0;  // from the moment all threads are ready to the last one's end
  double cpu_ns = 0;   // the threads' CPU time, summed
};

// `threads` threads each making the cache hits of its own list of probes at
// once.
HitsTime time_hits(int threads, const std::vector<std::vector<std::uint32_t>>& probes) {
  const store::StoreReader& reader = hot_reader();
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<double> cpu(static_cast<std::size_t>(threads));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      const double start = thread_cpu_ns();
      std::size_t sink = 0;
      for (int round = 0; round < kHitRounds; ++round) {
        for (std::uint32_t d : probes[static_cast<std::size_t>(t)]) sink += reader.get_document_bytes(d)->len();
      }
      benchmark::DoNotOptimize(sink);
      cpu[static_cast<std::size_t>(t)] = thread_cpu_ns() - start;
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const double start = now_ns();
  go.store(true, std::memory_order_release);
  for (auto& th : pool) th.join();
  HitsTime time{now_ns() - start, 0};
  for (double c : cpu) time.cpu_ns += c;
  return time;
}

// Cache hits of N threads against those of one, each thread making as many
// hits as the one. The figure is the wall time of the N threads, the baseline
// that of the one: the throughput of N threads over one's, `speedup`, is
// N / ratio. On a machine whose cores are busy with other work the wall clock
// also counts the time the threads wait for a core, so `cpu_speedup` gives the
// same from the threads' CPU time (N times the CPU time per hit of one thread
// over that of N threads): what N threads reach with a core each, shared
// writes and all. Target: speedup >= 1.8 with 2 threads, >= 6 with 8 where 8
// cores exist.
void BM_PairedHitsThreadsVsOne(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::vector<std::vector<std::uint32_t>> probes;
  for (int t = 0; t < threads; ++t) probes.push_back(hot_probes(2, 20000, 100 + static_cast<unsigned>(t)));
  std::vector<double> cpu_one, cpu_many;
  run_paired(
      state,
      [&] {
        const HitsTime time = time_hits(threads, probes);
        cpu_many.push_back(time.cpu_ns / threads);
        return time.wall_ns;
      },
      [&] {
        const HitsTime time = time_hits(1, probes);
        cpu_one.push_back(time.cpu_ns);
        return time.wall_ns;
      });
  state.counters["speedup"] = threads / state.counters["ratio"];
  state.counters["cpu_speedup"] = threads * median(cpu_one) / median(cpu_many);
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_PairedHitsThreadsVsOne)->Arg(2)->Arg(8)->UseRealTime();

}  // namespace
