// The content queue's two transactions at the size the crawl and the content
// thread use: items per second for inserts in batches of 1 000 and for takes of
// 1 000, on a database in the system's temporary folder.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/content_queue/content_queue.h"
#include "tests/support/temp_dir.h"

namespace cq = trovia::content_queue;

namespace {

// This is both the number of items inserted and the number asked for in a take, so one take is
// expected to empty what one insert put in.
constexpr int kBatch = 1000;

// Each call gives the same 1 000 items, with paths that differ only by the index, from
// document-0.docx to document-999.docx.
std::vector<cq::ContentQueueItem> batch() {
  std::vector<cq::ContentQueueItem> out;
  for (int i = 0; i < kBatch; ++i) {
    std::string name = "document-" + std::to_string(i) + ".docx";
    out.push_back({"C:/Users/alice/Documents/projects/2024/" + name, "docx", name});
  }
  return out;
}

void BM_QueueInsertBatch(benchmark::State& state) {
  tessera::testing::TempDir dir("trovia-queue-bench");
  auto queue = cq::ContentQueue::open(dir.sub("content_queue.db"));
  if (!queue) return state.SkipWithError(queue.error().message().c_str());
  const auto items = batch();
  // The same paths go in on every pass with no take between, so only the first pass meets an empty
  // queue.
  for (auto _ : state) {
    if (!cq::queue_insert_batch(**queue, items)) return state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_QueueTakeBatch(benchmark::State& state) {
  tessera::testing::TempDir dir("trovia-queue-bench");
  auto queue = cq::ContentQueue::open(dir.sub("content_queue.db"));
  if (!queue) return state.SkipWithError(queue.error().message().c_str());
  const auto items = batch();
  for (auto _ : state) {
    // A take uses up the items, so each pass needs a refill, and the pause keeps that insert out
    // of the measured time.
    state.PauseTiming();
    if (!cq::queue_insert_batch(**queue, items)) return state.SkipWithError("insert failed");
    state.ResumeTiming();
    auto taken = cq::queue_take_batch(**queue, kBatch);
    // The rate below credits kBatch items to every pass, so a short take has to end the run
    // instead of inflating the figure.
    if (!taken || taken->size() != kBatch) return state.SkipWithError("take failed");
    benchmark::DoNotOptimize(taken->data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_QueueInsertBatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueueTakeBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
