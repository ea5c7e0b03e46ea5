// Index writer, end to end: documents per second from the first add to the end of
// the commit with 1, 2, 4 and 8 workers, for the program's file documents (the
// six-field file schema) and for text documents of 10 KB; and the latency of a
// commit against the number of committed segments, for a commit with nothing new
// and for one after a deletion (which brings every segment's deletes up to date).
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/tessera/indexer/bench_docs.h"
#include "tessera/indexer/index_writer.h"
#include "tessera/indexer/merge_policy.h"

namespace {

using namespace tessera;
using namespace tessera::indexer::bench;

constexpr std::size_t kBudgetPerWorker = 64'000'000;

indexer::IndexWriter open_writer(const index::Index& index, std::size_t workers) {
  auto writer = indexer::index_writer_for_budget(index, workers, workers * kBudgetPerWorker);
  if (!writer) std::abort();
  return std::move(*writer);
}

// `bytes`: the text bytes of the documents, 0 when not counted.
void run_add_commit(benchmark::State& state, const std::vector<schema::Document>& docs, std::size_t bytes) {
  const auto workers = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    BenchIndex index;
    std::optional<indexer::IndexWriter> writer(open_writer(index.index, workers));
    std::vector<schema::Document> batch = docs;
    state.ResumeTiming();
    for (auto& doc : batch) {
      if (!writer->add_document(std::move(doc))) std::abort();
    }
    if (!writer->commit()) std::abort();
    state.PauseTiming();
    writer.reset();  // its threads end outside the timing
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * docs.size()));
  if (bytes > 0) state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["docs"] = static_cast<double>(docs.size());
  state.counters["workers"] = static_cast<double>(workers);
}

void BM_WriterFileDocuments(benchmark::State& state) {
  std::mt19937 rng(1);
  std::uint64_t tokens = 0;
  std::vector<schema::Document> docs;
  for (int i = 0; i < 20'000; ++i) docs.push_back(file_document(rng, tokens));
  run_add_commit(state, docs, 0);
}
BENCHMARK(BM_WriterFileDocuments)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriterTextDocuments10KB(benchmark::State& state) {
  std::mt19937 rng(2);
  std::uint64_t tokens = 0;
  std::vector<schema::Document> docs;
  for (int i = 0; i < 500; ++i) docs.push_back(text_document(rng, 10'240, tokens));
  run_add_commit(state, docs, docs.size() * 10'240);
}
BENCHMARK(BM_WriterTextDocuments10KB)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// A writer on an index of `segments` committed segments of 100 file documents
// each, with merging turned off so that the count stays.
struct SegmentedIndex {
  BenchIndex index;
  std::optional<indexer::IndexWriter> writer;

  explicit SegmentedIndex(std::int64_t segments) {
    writer.emplace(open_writer(index.index, 1));
    auto never = std::make_shared<indexer::LogMergePolicy>();
    never->min_num_segments = std::numeric_limits<std::size_t>::max();
    writer->segment_updater().set_merge_policy(never);
    std::mt19937 rng(3);
    std::uint64_t tokens = 0;
    for (std::int64_t s = 0; s < segments; ++s) {
      for (int d = 0; d < 100; ++d) {
        if (!writer->add_document(file_document(rng, tokens))) std::abort();
      }
      if (!writer->commit()) std::abort();
    }
    if (index.index.load_metas()->segments.size() != static_cast<std::size_t>(segments)) std::abort();
  }
};

void BM_CommitNothingNew(benchmark::State& state) {
  SegmentedIndex segmented(state.range(0));
  for (auto _ : state) {
    if (!segmented.writer->commit()) std::abort();
  }
  state.counters["segments"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CommitNothingNew)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CommitAfterADeletion(benchmark::State& state) {
  SegmentedIndex segmented(state.range(0));
  const schema::Term absent = schema::term_from_field_text(schema::Field(0), "nosuchword");
  for (auto _ : state) {
    segmented.writer->delete_term(absent);
    if (!segmented.writer->commit()) std::abort();
  }
  state.counters["segments"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CommitAfterADeletion)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
