/*
 * Commits the shared writer at intervals, rolls back a commit that fails, and gives memory back
 * once the index is quiet. In each round `background_commit_loop` reads the change counter, runs
 * one commit cycle and passes both results to `IdleMemoryRelease`, then lets the pacer wait. The
 * writer's lock is held only inside the cycle, so releasing memory does not hold up other writers.
 */
#include "src/idx_store/init/background_commit.h"

#include <atomic>
#include <thread>

#include "src/idx_store/init/memory_account.h"
#include "src/idx_store/tokenization/segmenter.h"
#include "src/platform/allocator.h"
#include "tessera/core/page_pool.h"
#include "tessera/log/log.h"

namespace trovia::idx_store {

namespace {

class SystemCommitPacer final : public CommitPacer {
 public:
  // Returning false would end the commit loop; this pacer always returns true, so with it the loop
  // runs on for good.
  bool pause(std::chrono::milliseconds interval) override {
    std::this_thread::sleep_for(interval);
    return true;
  }
};

}  // namespace

std::shared_ptr<CommitPacer> system_commit_pacer() { return std::make_shared<SystemCommitPacer>(); }

bool names_missing_file(std::string_view error_text) {
  return error_text.find("FileDoesNotExist") != std::string_view::npos;
}

// The caller holds the writer's lock, through which it got `engine_writer`. `quiet` drops only the
// line about success; a failed rollback is logged regardless.
void roll_back_failed_commit(SharedWriter& writer, tessera::indexer::IndexWriter& engine_writer,
                             std::string_view target, bool quiet) {
  if (auto rolled = engine_writer.rollback(); !rolled) {
    LOG_ERROR(target, "回滚失败: {}", rolled.error().message());
  } else if (!quiet) {
    LOG_INFO(target, "已回滚未提交的索引更改");
  }
  // Raised after a failed rollback too: the queued operations are not durable
  // either way.
  writer.rollback_generation.fetch_add(1, std::memory_order_acq_rel);
}

// Returns the commit's stamp, or nullopt when the commit failed and was rolled back.
std::optional<tessera::indexer::Opstamp> background_commit_cycle(SharedWriter& writer) {
  auto guard = writer.lock.lock_or_recover();
  tessera::indexer::IndexWriter& engine_writer = **guard;
  if (guard.was_poisoned()) {
    LOG_WARN(kInitLogTarget, "检测到 writer 锁中毒，尝试恢复...");
    auto committed = engine_writer.commit();
    if (committed) {
      LOG_INFO(kInitLogTarget, "从 poisoned lock 恢复成功");
      return *committed;
    }
    LOG_ERROR(kInitLogTarget, "从 poisoned lock 恢复失败: {}", committed.error().message());
    roll_back_failed_commit(writer, engine_writer, kInitLogTarget, false);
    return std::nullopt;
  }
  auto committed = engine_writer.commit();
  if (committed) return *committed;
  const std::string text = committed.error().message();
  // Files deleted under the index (a reindex clearing the folder) fail every
  // commit until the writer is swapped: not worth a line every few seconds.
  const bool missing_files = names_missing_file(text);
  if (!missing_files) LOG_WARN(kInitLogTarget, "后台提交失败: {}", text);
  roll_back_failed_commit(writer, engine_writer, kInitLogTarget, missing_files);
  return std::nullopt;
}

namespace {

// Relaxed order is enough, as the flag guards no other data; it is only a request picked up by a
// later cycle.
std::atomic<bool> memory_release_requested{false};

}  // namespace

void request_memory_release() noexcept { memory_release_requested.store(true, std::memory_order_relaxed); }

// A cycle is idle when its commit succeeded and the counter has not moved. Say `last_` is 3: a
// cycle with 5 is busy and sets `worked_`, the next with 5 is idle and releases, a third with 5
// does nothing. A failed commit counts as busy.
void IdleMemoryRelease::after_cycle(std::uint64_t changes, bool committed) {
  // Taking the request clears it. Setting `worked_` lets an idle cycle release memory even if
  // nothing changed; in a busy cycle the request waits for the next idle one.
  if (memory_release_requested.exchange(false, std::memory_order_relaxed)) worked_ = true;
  const bool idle = committed && last_ == changes;
  last_ = changes;
  if (!idle) {
    worked_ = true;
    // A long run of busy cycles never gets to the full release, so the free heap alone is given
    // back every so often.
    if (++busy_cycles_ >= kBusyCyclesBetweenReleases) {
      busy_cycles_ = 0;
      platform::release_free_heap();
    }
    return;
  }
  busy_cycles_ = 0;
  if (!worked_) return;
  worked_ = false;
  std::shared_ptr<const tessera::reader::IndexReader> reader;
  // Copies the pointer and lets the lock go at the end of this statement; the copy keeps the
  // reader alive during the release.
  if (reader_) reader = *reader_->lock_or_recover();
  release_idle_memory(reader.get());
  report_memory_account(reader.get());
}

void release_idle_memory(const tessera::reader::IndexReader* reader) {
  tessera::core::page_pool::trim();
  if (reader != nullptr) {
    // A failure keeps the caches there are, which only hold memory.
    if (auto renewed = reader->renew_store_caches(); !renewed)
      LOG_WARN(kInitLogTarget, "重新加载 reader 失败: {}", renewed.error().message());
  }
  // Comes after the pool and the caches, so that heap memory they freed can go back too.
  platform::release_free_heap();
  if (reader != nullptr) reader->index().directory().release_mapped_pages();
  tokenization::Segmenter::release_built_in_pages();
}

void background_commit_loop(WriterHandle writer, std::shared_ptr<CommitPacer> pacer, ReaderHandle reader) {
  IdleMemoryRelease release(std::move(reader));
  do {
    // Read before the commit: a change noted during or after it then shows as a difference in the
    // next round, which counts as busy.
    const std::uint64_t changes = writer->changes.load(std::memory_order_relaxed);
    release.after_cycle(changes, background_commit_cycle(*writer).has_value());
  } while (pacer->pause(REINDEXING.load(std::memory_order_relaxed) ? kReindexingCommitInterval : kCommitInterval));
}

}  // namespace trovia::idx_store
