// Segment writer: documents per second into one writer (add and finalize) for
// the program's file documents and for text documents of 10 KB, and the bytes
// of writer memory per indexed token just before finalizing.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/tessera/indexer/bench_docs.h"

namespace {

using namespace tessera;
using namespace tessera::indexer::bench;

// `bytes`: the text bytes of the documents, 0 when not counted.
void run(benchmark::State& state, const std::vector<schema::Document>& docs, std::uint64_t tokens, std::size_t bytes) {
  std::size_t mem = 0;
  for (auto _ : state) {
    BenchIndex index;
    mem = write_bench_segment(index.index, docs).second;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * docs.size()));
  if (bytes > 0) state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes_per_token"] = static_cast<double>(mem) / static_cast<double>(tokens);
  state.counters["docs"] = static_cast<double>(docs.size());
}

void BM_SegmentWriterFileDocuments(benchmark::State& state) {
  std::mt19937 rng(1);
  std::uint64_t tokens = 0;
  std::vector<schema::Document> docs;
  for (std::int64_t i = 0; i < state.range(0); ++i) docs.push_back(file_document(rng, tokens));
  run(state, docs, tokens, 0);
}
BENCHMARK(BM_SegmentWriterFileDocuments)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SegmentWriterTextDocuments10KB(benchmark::State& state) {
  std::mt19937 rng(2);
  std::uint64_t tokens = 0;
  std::vector<schema::Document> docs;
  for (std::int64_t i = 0; i < state.range(0); ++i) docs.push_back(text_document(rng, 10'240, tokens));
  run(state, docs, tokens, docs.size() * 10'240);
}
BENCHMARK(BM_SegmentWriterTextDocuments10KB)->Arg(1'000)->Unit(benchmark::kMillisecond);

}  // namespace
