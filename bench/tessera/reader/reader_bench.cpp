// Searcher pool: the cost of one lease and its release, alone and with 8 threads
// leasing at once; and the reload of an index without segments (lock, meta.json,
// searchers, publish and purge).
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "tessera/index/index.h"
#include "tessera/reader/index_reader.h"
#include "tessera/schema/schema.h"

namespace {

using namespace tessera;

struct BenchIndex {
  std::filesystem::path dir;
  std::optional<reader::IndexReader> reader;

  explicit BenchIndex(std::size_t searchers) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessera-reader-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    schema::SchemaBuilder b;
    (void)b.append_text_field("body", schema::TextOptions{schema::TextFieldIndexing{}, true});
    auto index = index::create_index_in_dir(dir, std::move(b).finish());
    if (!index) std::abort();
    index::IndexReaderSettings settings;
    settings.index = std::make_shared<const index::Index>(std::move(*index));
    settings.searcher_count = searchers;
    settings.reload_mode = index::ReloadPolicy::Manual;
    auto built = reader::index_reader_build(std::move(settings));
    if (!built) std::abort();
    reader.emplace(std::move(*built));
  }
  ~BenchIndex() {
    reader.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

BenchIndex& shared_index() {
  static BenchIndex index(8);
  return index;
}

void BM_LeaseRelease(benchmark::State& state) {
  const reader::IndexReader& r = *shared_index().reader;
  for (auto _ : state) {
    auto lease = r.searcher();
    benchmark::DoNotOptimize(&lease.searcher());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LeaseRelease)->Threads(1)->Threads(8)->UseRealTime();

void BM_ReloadEmptyIndex(benchmark::State& state) {
  BenchIndex index(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    if (!index.reader->reload()) state.SkipWithError("reload failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReloadEmptyIndex)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
