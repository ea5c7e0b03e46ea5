// The background commit: one detached thread, started when the store is created,
// that commits the shared writer forever so that adds become durable and visible
// even when no caller commits.
//
//   cycle: lock the writer (poisoned: Warn, commit anyway) -> commit -> on failure
//          log (nothing for "FileDoesNotExist"), roll back, raise the rollback
//          generation -> unlock -> pause 10 s while REINDEXING, else 3 s
//
// After each cycle the loop gives back memory that indexing no longer uses (see
// IdleMemoryRelease).
//
// The first cycle runs at once. The loop commits whatever writer the handle holds
// at each cycle, so a writer swapped in by reload_index is committed without
// being told. It holds the writer's lock for one commit only and never takes the
// reader's lock; the pause happens with no lock held.
//
// The pause comes in through CommitPacer, so tests run the loop without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "src/idx_store/mod/index_store.h"

namespace trovia::idx_store {

inline constexpr std::string_view kInitLogTarget = "trovia::idx_store::init";
inline constexpr std::chrono::milliseconds kCommitInterval{3000};
inline constexpr std::chrono::milliseconds kReindexingCommitInterval{10000};

// Waits between two cycles of the loop.
class CommitPacer {
 public:
  virtual ~CommitPacer() = default;
  // Waits `interval`; false ends the loop (the system pacer never does).
  virtual bool pause(std::chrono::milliseconds interval) = 0;
};

// Sleeps on the system clock; never ends the loop.
std::shared_ptr<CommitPacer> system_commit_pacer();

// One cycle's commit, as described above: the opstamp it committed, none when it
// failed (and was rolled back).
std::optional<tessera::indexer::Opstamp> background_commit_cycle(SharedWriter& writer);

// Once a cycle in a row has been busy this often, the allocator's free pages go
// back even though the work goes on (one minute at 3 s).
inline constexpr int kBusyCyclesBetweenReleases = 20;

// Decides from the cycles of the loop when the memory of indexing goes back to
// the system. A cycle is idle when the store queued no add or delete since the
// cycle before (SharedWriter::changes is unchanged) and its commit succeeded.
// The first idle cycle after busy ones gives back the engine's page pool (the
// blocks the segment writers and merges left for the next segment), every free
// page of the allocator's heaps and this process's pages of the index files the
// reader maps (a merge, a crawl's listing of the index or a catch-up pass read
// them whole; searches fault in again only what they read), the blocks the
// reader's document-store caches hold (the reader renews them) and the pages of
// the built-in word table's image that contents segmented read in; a long run of busy
// cycles gives back the free heap pages every kBusyCyclesBetweenReleases cycles.
// Used by the loop's thread only.
class IdleMemoryRelease {
 public:
  // `reader`: the store's reader (empty until it is built).
  explicit IdleMemoryRelease(ReaderHandle reader = nullptr) : reader_(std::move(reader)) {}
  // After each cycle: the store's change count read before its commit, and
  // whether the commit succeeded.
  void after_cycle(std::uint64_t changes, bool committed);

 private:
  ReaderHandle reader_;
  std::optional<std::uint64_t> last_;
  bool worked_ = false;
  int busy_cycles_ = 0;
};

// What the first idle cycle gives back (see IdleMemoryRelease); without a
// `reader`, the page pool, the heaps and the word table's pages only.
void release_idle_memory(const tessera::reader::IndexReader* reader);

// Asks the loop to give memory back at its next idle cycle as it does after
// busy ones: for work that read much of the index or held much memory without
// changing it (a catch-up pass after a start). Any thread.
void request_memory_release() noexcept;

// Cycles until the pacer says stop (the system pacer: until the process ends).
// `reader` is the store's reader handle, whose reader may be set after the loop
// has started.
void background_commit_loop(WriterHandle writer, std::shared_ptr<CommitPacer> pacer, ReaderHandle reader = nullptr);

// Whether a commit's error text says that a file of the index is missing (the
// engine's kind name "FileDoesNotExist").
bool names_missing_file(std::string_view error_text);

// After a failed commit, with the writer's lock held: roll back (dropping every
// operation queued since the last successful commit) and raise the rollback
// generation. Logs "回滚失败: {}" at Error when the rollback fails, otherwise
// "已回滚未提交的索引更改" at Info unless `quiet`; `target` is the log target.
void roll_back_failed_commit(SharedWriter& writer, tessera::indexer::IndexWriter& engine_writer,
                             std::string_view target, bool quiet);

}  // namespace trovia::idx_store
