// Index merger: documents and megabytes (of the merged segments' files) per
// second for 8 segments of 100 000 file documents each, without deletions and
// with every tenth document deleted.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/tessera/indexer/bench_docs.h"
#include "tessera/indexer/merger.h"

namespace {

using namespace tessera;
using namespace tessera::indexer::bench;

// The eight source segments are built once, before the timed loop, and every iteration merges the
// same ones, so the time covers opening the merger, creating the target segment and writing it.
// One generator runs on through all eight, so their documents differ.
void BM_MergeFileSegments(benchmark::State& state) {
  const bool with_deletes = state.range(0) != 0;
  BenchIndex index;
  std::mt19937 rng(5);
  std::vector<index::Segment> segments;
  std::uint64_t bytes = 0;
  std::uint64_t live = 0;
  for (int s = 0; s < 8; ++s) {
    std::uint64_t tokens = 0;
    std::vector<schema::Document> docs;
    for (int i = 0; i < 100'000; ++i) docs.push_back(file_document(rng, tokens));
    index::Segment segment = write_bench_segment(index.index, docs).first;
    // Deletion comes before the two sums below, so that both describe the segment as the merger
    // gets it: live is 800 000 without deletions and 720 000 with every tenth document gone.
    if (with_deletes) segment = delete_every(segment, 10);
    bytes += segment_bytes(index.dir, segment);
    live += segment.meta().num_docs();
    segments.push_back(std::move(segment));
  }
  for (auto _ : state) {
    auto merger = indexer::index_merger_new(index.index.schema(), index.index.settings(), segments);
    auto target = index::create_segment(index.index);
    if (!merger || !target) std::abort();
    auto serializer = indexer::SegmentSerializer::open(*target, true);
    if (!serializer) std::abort();
    // Merger and serializer are both used up by this call, which is why each iteration makes new
    // ones.
    auto written = std::move(*merger).write(std::move(*serializer));
    // The merge must write exactly the live documents; any other count ends the run.
    if (!written || *written != live) std::abort();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * live));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["input_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_MergeFileSegments)->Arg(0)->Arg(1)->ArgName("deletes")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
