// Searcher pool: the cost of one lease and its release, alone and with 8 threads
// leasing at once; and the reload of an index (lock, meta.json, segment
// readers, searchers, publish and purge) with 0, 1, 10 and 100 segments. The
// segments are minimal: one document, empty inverted index, empty store.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "tessera/directory/composite_file.h"
#include "tessera/index/index.h"
#include "tessera/index/save_metas.h"
#include "tessera/index/segment_component.h"
#include "tessera/store/store_writer.h"
#include "tessera/reader/index_reader.h"
#include "tessera/schema/schema.h"

namespace {

using namespace tessera;

// Each instance owns a throwaway index on disk and a reader over it, and the two benchmarks below
// time calls on that reader. The constructor makes the directory, creates the index, writes the
// segments and then builds the reader, so none of this setup falls inside a timed loop. The lease
// benchmark shares one instance between its threads, while the reload benchmark builds its own for
// each run. A failed setup step that is checked aborts the process, as there would be nothing left
// to measure.
struct BenchIndex {
  std::filesystem::path dir;
  std::optional<reader::IndexReader> reader;

  explicit BenchIndex(std::size_t searchers, std::size_t num_segments = 0) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessera-reader-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so the pattern has to be a
    // mutable string.
    dir = ::mkdtemp(pattern.data());
    schema::SchemaBuilder b;
    (void)b.append_text_field("body", schema::TextOptions{schema::TextFieldIndexing{}, true});
    auto index = index::create_index_in_dir(dir, std::move(b).finish());
    if (!index) std::abort();
    // Must come before the index is moved into the settings below, and before the reader is built,
    // so that the reader finds the segments already listed.
    add_segments(*index, num_segments);
    index::IndexReaderSettings settings;
    settings.index = std::make_shared<const index::Index>(std::move(*index));
    settings.searcher_count = searchers;
    settings.reload_mode = index::ReloadPolicy::Manual;
    auto built = reader::index_reader_build(std::move(settings));
    if (!built) std::abort();
    reader.emplace(std::move(*built));
  }
  ~BenchIndex() {
    // Drops the reader before the directory goes; as a member it would otherwise outlive this
    // body, and with it the files it reads.
    reader.reset();
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  static void add_segments(const index::Index& index, std::size_t n) {
    index::IndexMeta meta = index::IndexMeta::with_schema(index.schema(), index.settings());
    for (std::size_t i = 0; i < n; ++i) {
      auto id = index::SegmentId::generate_random();
      if (!id) std::abort();
      auto segment = index::segment_meta_with_max_doc(index.inventory().new_segment_meta(*id, 0), 1);
      segment.untrack_temp_docstore();
      using C = index::SegmentComponent;
      for (C component : {C::Terms, C::Postings, C::Positions, C::FastFields, C::FieldNorms}) {
        auto w = index.directory().open_write(index::segment_file_path(segment, component));
        if (!w || !directory::CompositeWrite(std::move(*w)).close()) std::abort();
      }
      auto w = index.directory().open_write(index::segment_file_path(segment, C::Store));
      if (!w || !store::StoreWriter(std::move(*w), index.settings().docstore_compression).close()) std::abort();
      meta.segments.push_back(segment);
    }
    // Saved once after the loop, when the files of all the listed segments have been written.
    if (!index::save_metas(meta, index.directory())) std::abort();
  }
};

BenchIndex& shared_index() {
  // Initialisation of a local static is thread-safe, so threads that arrive together get the same
  // index. Its 8 searchers match the 8 threads, each of which holds at most one lease at a time.
  static BenchIndex index(8);
  return index;
}

void BM_LeaseRelease(benchmark::State& state) {
  const reader::IndexReader& r = *shared_index().reader;
  for (auto _ : state) {
    // The lease ends with the loop body, so each iteration times both taking it and giving it
    // back.
    auto lease = r.searcher();
    benchmark::DoNotOptimize(&lease.searcher());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LeaseRelease)->Threads(1)->Threads(8)->UseRealTime();

// Arguments: segments, searchers.
void BM_Reload(benchmark::State& state) {
  // The arguments are in the opposite order to the constructor's: {100, 1} gives 100 segments and
  // 1 searcher.
  BenchIndex index(static_cast<std::size_t>(state.range(1)), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    if (!index.reader->reload()) state.SkipWithError("reload failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Reload)->Args({0, 8})->Args({1, 8})->Args({10, 8})->Args({100, 8})->Args({100, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
