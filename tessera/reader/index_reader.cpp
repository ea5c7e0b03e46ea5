#include "tessera/reader/index_reader.h"

#include "tessera/directory/directory.h"
#include "tessera/log/log.h"
#include "tessera/reader/segment_reader.h"

namespace tessera::reader {

namespace detail {

namespace {

struct OpenedGeneration {
  std::uint64_t read_number = 0;
  std::uint64_t generation_number = 0;
  std::vector<SearcherSegment> segments;
};

// True when `metas` lists the segments of `current`, in the same order, each with
// the same delete record.
bool same_segments(const std::vector<SearcherSegment>& current, const std::vector<index::SegmentMeta>& metas) {
  if (current.size() != metas.size()) return false;
  for (std::size_t i = 0; i < metas.size(); ++i) {
    const SegmentReader& reader = *current[i].reader;
    if (reader.segment_id() != metas[i].id() || reader.delete_opstamp() != metas[i].delete_opstamp()) return false;
  }
  return true;
}

// The segment `meta`: taken from `current` when it holds it (with a new store
// reader, whose cache is empty, when `fresh_stores`), else opened.
Result<SearcherSegment> open_segment(const index::Index& index, const index::SegmentMeta& meta,
                                     const std::vector<SearcherSegment>& current, std::size_t cache_num_blocks,
                                     bool fresh_stores) {
  for (const SearcherSegment& known : current) {
    if (known.reader->segment_id() != meta.id()) continue;
    if (known.reader->delete_opstamp() == meta.delete_opstamp()) {
      if (!fresh_stores) return known;
      return SearcherSegment{known.reader, TESSERA_TRY(known.reader->get_store_reader(cache_num_blocks))};
    }
    auto reader = TESSERA_TRY(segment_reader_with_deletes(index, *known.reader, meta));
    return SearcherSegment{std::make_shared<const SegmentReader>(std::move(reader)), known.store};
  }
  auto reader = std::make_shared<const SegmentReader>(TESSERA_TRY(segment_reader_open(index, meta)));
  // Opening a document store fails with its I/O error, or with the store's own
  // error for a damaged file; both are returned as they are.
  auto store = TESSERA_TRY(reader->get_store_reader(cache_num_blocks));
  return SearcherSegment{std::move(reader), std::move(store)};
}

// The segments of meta.json and the next generation number; none when they are
// those of the published generation, unless `fresh_stores`.
Result<std::optional<OpenedGeneration>> open_segments(ReaderState& state, bool fresh_stores) {
  std::lock_guard open_lock(state.open_mutex);
  auto meta_lock = state.index->directory().acquire_lock(directory::meta_lock());
  if (!meta_lock) return std::unexpected(TesseraError::lock_failure(std::move(meta_lock).error(), std::nullopt));

  auto metas = TESSERA_TRY(state.index->load_metas());
  OpenedGeneration opened;
  opened.read_number = state.read_counter++;
  std::vector<SearcherSegment> current;
  {
    std::lock_guard publish_lock(state.publish_mutex);
    if (!fresh_stores && state.published_read_number && same_segments(state.published_segments, metas.segments)) {
      // The current generation is what this read found; a reload of an older
      // read still opening must not replace it.
      state.published_read_number = opened.read_number;
      return std::optional<OpenedGeneration>();
    }
    current = state.published_segments;
  }
  opened.segments.reserve(metas.segments.size());
  for (const auto& segment : metas.segments) {
    opened.segments.push_back(
        TESSERA_TRY(open_segment(*state.index, segment, current, state.store_cache_num_blocks, fresh_stores)));
  }
  opened.generation_number = state.generation_counter.fetch_add(1, std::memory_order_acq_rel);
  meta_lock->release();
  return std::optional<OpenedGeneration>(std::move(opened));
}

Result<void> publish_segments(ReaderState& state, bool fresh_stores) {
  std::optional<OpenedGeneration> opened = TESSERA_TRY(open_segments(state, fresh_stores));
  if (!opened) return {};

  GenerationRecord record;
  record.generation_number = opened->generation_number;
  for (const auto& segment : opened->segments)
    record.segments.emplace(segment.reader->segment_id(), segment.reader->delete_opstamp());
  TrackedGeneration tracked = state.inventory.track(std::move(record));

  std::vector<std::unique_ptr<const Searcher>> searchers;
  searchers.reserve(state.searcher_count);
  for (std::size_t i = 0; i < state.searcher_count; ++i) {
    searchers.push_back(std::make_unique<const Searcher>(
        Searcher::open(state.index->schema(), state.index, opened->segments, tracked)));
  }

  TESSERA_TRY_VOID(state.warming->warm_generation(*searchers.front()));

  const std::size_t count = searchers.size();
  {
    std::lock_guard publish_lock(state.publish_mutex);
    if (state.published_read_number && *state.published_read_number > opened->read_number) {
      // A reload that read meta.json later has published already (or found
      // its segments current): this older snapshot must not become current.
      return {};
    }
    state.published_read_number = opened->read_number;
    state.published_segments = std::move(opened->segments);
    state.pool.publish(std::move(searchers));
  }
  // Outside the gate: dropping stale searchers waits for free current ones, which a
  // thread waiting for the gate while holding a lease would never hand back.
  state.pool.drop_stale(count);
  return {};
}

}  // namespace

Result<void> reload(ReaderState& state) { return publish_segments(state, false); }

Result<void> renew_store_caches(ReaderState& state) { return publish_segments(state, true); }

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
  state->store_cache_num_blocks = settings.store_cache_num_blocks == 0 ? 1 : settings.store_cache_num_blocks;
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
