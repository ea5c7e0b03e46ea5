// IndexReader: a stable view of one index for searches, through a pool of
// ready searchers.
//
// Each reload opens the segments that meta.json lists (under the meta lock, so
// garbage collection cannot delete them meanwhile), builds `searcher_count`
// searchers sharing those segment readers and publishes them as a new
// generation. Leases always come from the newest published generation; older
// searchers are dropped as the pool meets them.
//
// Reloads may run concurrently (the on-commit callback and explicit calls). A
// reload only publishes when no reload that read meta.json after it has
// published already, so the current generation never goes back to an older
// commit.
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
  GenerationInventory inventory;
  std::shared_ptr<ReaderWarming> warming;
  SearcherPool pool;
  std::atomic<std::uint64_t> generation_counter{0};
  // Held with the meta lock while meta.json is read and the generation number
  // taken, so numbers follow the order in which the metadata was read.
  std::mutex open_mutex;
  // Publishes one at a time; the generation number of the last one published.
  // Nothing waits for a searcher while holding it.
  std::mutex publish_mutex;
  std::optional<std::uint64_t> published_generation_number;
};

Result<void> reload(ReaderState& state);
void reload_on_commit(ReaderState& state);

}  // namespace detail

class IndexReader {
 public:
  // Opens the segments of meta.json and publishes the next generation.
  Result<void> reload() const { return detail::reload(*state_); }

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
