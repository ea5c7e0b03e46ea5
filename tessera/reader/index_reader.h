// IndexReader: a stable view of one index for searches, through a pool of
// ready searchers.
//
// Each reload reads meta.json (under the meta lock, so garbage collection cannot
// delete segments meanwhile). When it lists the segments of the published
// generation, in the same order and each with the same delete opstamp, the
// reload is done: the searchers, their segment readers and block caches stay.
// Otherwise it opens what changed, builds `searcher_count` searchers sharing the
// segment readers and document stores and publishes them as a new generation.
// A segment of the published generation is not opened again: its reader is
// kept as it is, or, when only its delete record changed, copied with the new
// one (segment_reader_with_deletes); its document store reader, with its cache,
// is kept either way, except by renew_store_caches, which opens each store
// reader again with an empty cache. Leases always come from the newest published generation;
// older searchers are dropped as the pool meets them.
//
// Reloads may run concurrently (the on-commit callback and explicit calls). A
// reload only publishes when no reload that read meta.json after it has
// published already or found the current generation up to date, so the current
// generation never goes back to an older commit.
//
// In on-commit mode the reader subscribes to changes of meta.json. The callback
// holds the reader's state; the subscription handle lives here, outside that
// state, so dropping the last IndexReader ends the subscription and frees the
// state once no callback is running.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "tessera/core/error.h"
#include "tessera/directory/watch_event_router.h"
#include "tessera/index/index.h"
#include "tessera/index/reader_settings.h"
#include "tessera/reader/generation.h"
#include "tessera/reader/searcher.h"
#include "tessera/reader/searcher_pool.h"
#include "tessera/reader/warming.h"

namespace tessera::reader {

namespace detail {

struct ReaderState {
  std::shared_ptr<const index::Index> index;
  std::size_t searcher_count = 1;
  std::size_t store_cache_num_blocks = store::StoreReader::kCacheNumBlocks;
  GenerationInventory inventory;
  std::shared_ptr<ReaderWarming> warming;
  SearcherPool pool;
  std::atomic<std::uint64_t> generation_counter{0};
  // Held with the meta lock while meta.json is read and the read numbered (and
  // the generation number taken), so both follow the order of the reads.
  std::mutex open_mutex;
  std::uint64_t read_counter = 0;  // guarded by open_mutex
  // Publishes one at a time. Nothing waits for a searcher while holding it.
  std::mutex publish_mutex;
  // Guarded by publish_mutex: the read number of the newest reload that
  // published, or that found the published segments in meta.json (which makes
  // any slower reload of an older read give up), and the segments of the
  // published generation, in metadata order. open_mutex before publish_mutex.
  std::optional<std::uint64_t> published_read_number;
  std::vector<SearcherSegment> published_segments;
};

Result<void> reload(ReaderState& state);
Result<void> renew_store_caches(ReaderState& state);
void reload_on_commit(ReaderState& state);

}  // namespace detail

class IndexReader {
 public:
  // Publishes the next generation when meta.json lists other segments or delete
  // records than the current one; otherwise keeps the current one.
  Result<void> reload() const { return detail::reload(*state_); }
  // Reloads, and publishes the segments with new, empty document-store caches
  // even when they are those of the current generation: for an idle spell, so
  // that the blocks a read of many documents left in the caches go with the
  // last searcher of the generation before (leases still held keep theirs).
  Result<void> renew_store_caches() const { return detail::renew_store_caches(*state_); }

  // Waits, without time limit, for a searcher of the current generation.
  SearcherLease searcher() const { return state_->pool.acquire(); }
  SearcherLease lease_searcher() const { return searcher(); }

  std::size_t searcher_count() const noexcept { return state_->searcher_count; }
  // The newest published pool generation (1 after building).
  std::size_t pool_generation() const noexcept { return state_->pool.current_generation(); }
  // The live generation records (those some searcher still holds).
  std::vector<TrackedGeneration> live_generations() const { return state_->inventory.list_live(); }
  const index::Index& index() const noexcept { return *state_->index; }

 private:
  friend Result<IndexReader> index_reader_build(index::IndexReaderSettings settings);
  IndexReader(std::shared_ptr<detail::ReaderState> state, directory::WatchHandle watch)
      : state_(std::move(state)), watch_(std::move(watch)) {}
  std::shared_ptr<detail::ReaderState> state_;
  directory::WatchHandle watch_;
};

// Builds a reader and runs its first reload; that reload's error, or the error of
// subscribing to meta.json, is the error of the build.
Result<IndexReader> index_reader_build(index::IndexReaderSettings settings);

}  // namespace tessera::reader
