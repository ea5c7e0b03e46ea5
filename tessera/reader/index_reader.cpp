#include "tessera/reader/index_reader.h"

#include "tessera/directory/directory.h"
#include "tessera/log/log.h"
#include "tessera/reader/segment_reader.h"

namespace tessera::reader {

namespace detail {

namespace {

struct OpenedGeneration {
  std::uint64_t generation_number = 0;
  SegmentReaders segments;
};

Result<OpenedGeneration> open_segments(ReaderState& state) {
  std::lock_guard open_lock(state.open_mutex);
  auto meta_lock = state.index->directory().acquire_lock(directory::meta_lock());
  if (!meta_lock) return std::unexpected(TesseraError::lock_failure(std::move(meta_lock).error(), std::nullopt));

  auto metas = TESSERA_TRY(state.index->load_metas());
  OpenedGeneration opened;
  opened.segments.reserve(metas.segments.size());
  for (const auto& segment : metas.segments) {
    opened.segments.push_back(std::make_shared<const SegmentReader>(TESSERA_TRY(segment_reader_open(*state.index, segment))));
  }
  opened.generation_number = state.generation_counter.fetch_add(1, std::memory_order_acq_rel);
  meta_lock->release();
  return opened;
}

}  // namespace

Result<void> reload(ReaderState& state) {
  OpenedGeneration opened = TESSERA_TRY(open_segments(state));

  GenerationRecord record;
  record.generation_number = opened.generation_number;
  for (const auto& segment : opened.segments) record.segments.emplace(segment->segment_id(), segment->delete_opstamp());
  TrackedGeneration tracked = state.inventory.track(std::move(record));

  std::vector<std::unique_ptr<const Searcher>> searchers;
  searchers.reserve(state.searcher_count);
  for (std::size_t i = 0; i < state.searcher_count; ++i) {
    auto searcher = Searcher::open(state.index->schema(), state.index, opened.segments, tracked);
    // Opening a document store fails with its I/O error, or with the store's
    // own error for a damaged file; both are returned as they are.
    if (!searcher) return std::unexpected(std::move(searcher).error());
    searchers.push_back(std::make_unique<const Searcher>(std::move(*searcher)));
  }

  TESSERA_TRY_VOID(state.warming->warm_generation(*searchers.front()));

  const std::size_t count = searchers.size();
  {
    std::lock_guard publish_lock(state.publish_mutex);
    if (state.published_generation_number && *state.published_generation_number > opened.generation_number) {
      // A reload that read meta.json later has published already: this older
      // snapshot must not become current again.
      return {};
    }
    state.published_generation_number = opened.generation_number;
    state.pool.publish(std::move(searchers));
  }
  // Outside the gate: dropping stale searchers waits for free current ones, which a
  // thread waiting for the gate while holding a lease would never hand back.
  state.pool.drop_stale(count);
  return {};
}

void reload_on_commit(ReaderState& state) {
  if (auto reloaded = reload(state); !reloaded) {
    LOG_ERROR("tessera::reader", "Error while loading searcher after commit was detected. {}",
              reloaded.error().debug());
  }
}

}  // namespace detail

Result<IndexReader> index_reader_build(index::IndexReaderSettings settings) {
  auto state = std::make_shared<detail::ReaderState>();
  state->index = std::move(settings.index);
  state->searcher_count = settings.searcher_count == 0 ? 1 : settings.searcher_count;
  state->warming = std::make_shared<ReaderWarming>(settings.warming_thread_count, std::move(settings.warmers),
                                                   state->inventory);
  TESSERA_TRY_VOID(detail::reload(*state));

  directory::WatchHandle watch;
  if (settings.reload_mode == index::ReloadPolicy::OnCommit) {
    watch = TESSERA_TRY(state->index->directory().watch([state] { detail::reload_on_commit(*state); }));
  }
  return IndexReader(std::move(state), std::move(watch));
}

}  // namespace tessera::reader
