// A save of walk_progress.json, which the crawl makes after every batch of name
// documents: saves per second.
#include <benchmark/benchmark.h>

#include "src/walk_metrics/walk_metrics.h"
#include "tests/support/temp_dir.h"

namespace wm = trovia::walk_metrics;

namespace {

void BM_SaveWalkProgress(benchmark::State& state) {
  tessera::testing::TempDir dir("trovia-progress-bench");
  wm::WalkMetrics metrics(dir.sub("troviacachedata/walk_progress.json"), trovia::utils::system_local_clock());
  for (auto _ : state) metrics.save_walk_progress(100);
  if (metrics.indexed_files() != 100 * static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("count lost");
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SaveWalkProgress)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
