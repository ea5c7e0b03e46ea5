// Rendering and parsing a meta.json of 100 segments and the file index's six fields.
#include <benchmark/benchmark.h>

#include "tessera/index/index_meta.h"
#include "tests/tessera/index/test_support.h"

namespace {

using namespace tessera;
using namespace tessera::index;

// Builds the metadata and its rendered text once per benchmark, before timing starts. Rendering
// then works from meta and parsing from text, and both report the size of that same text.
struct Fixture {
  // Declared before meta so that it is destroyed after the segments it tracks.
  SegmentMetaInventory inventory;
  IndexMeta meta = IndexMeta::with_schema(tessera::index::testing::file_index_schema());
  std::string text;

  Fixture() {
    for (std::uint32_t i = 0; i < 100; ++i) {
      std::optional<DeleteMeta> deletes;
      // Every third segment, 34 in all, carries deletes: i = 3 gives DeleteMeta{3, 1003}.
      if (i % 3 == 0) deletes = DeleteMeta{i, 1000u + i};
      meta.segments.push_back(
          inventory.track(InnerSegmentMeta::make(*SegmentId::generate_random(), 100000 - i * 7, deletes, false)));
    }
    meta.opstamp = 123456;
    // Rendered last, since later changes to meta would not reach text.
    text = *write_index_meta_json(meta);
  }
};

void BM_RenderMetaJson100Segments(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto text = write_index_meta_json(f.meta);
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(f.text.size());
}
BENCHMARK(BM_RenderMetaJson100Segments)->Unit(benchmark::kMicrosecond);

void BM_ParseMetaJson100Segments(benchmark::State& state) {
  Fixture f;
  // Separate from the fixture's inventory and kept across iterations, so its construction is not
  // timed.
  SegmentMetaInventory inventory;
  for (auto _ : state) {
    auto meta = load_metas_segments(f.text, inventory);
    if (!meta || meta->segments.size() != 100) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(meta);
  }
  state.counters["bytes"] = static_cast<double>(f.text.size());
}
BENCHMARK(BM_ParseMetaJson100Segments)->Unit(benchmark::kMicrosecond);

}  // namespace
