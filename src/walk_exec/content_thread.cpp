#include <chrono>
#include <thread>
#include <utility>

#include "src/idx_store/init/background_commit.h"
#include "src/user_setting/user_setting.h"
#include "src/walk_exec/crawl.h"
#include "src/walk_exec/queue_setup.h"
#include "tessera/core/check.h"
#include "tessera/log/log.h"

namespace trovia::walk_exec {

using content_queue::ContentQueue;
using content_queue::ContentQueueItem;

namespace {

// Sleeps `pause`, waking early when the run is cancelled.
void pause_unless_cancelled(const CrawlRun& run, std::chrono::milliseconds pause) {
  constexpr std::chrono::milliseconds kSlice{20};
  const auto until = std::chrono::steady_clock::now() + pause;
  while (!run.cancelled()) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kSlice));
  }
}

std::int64_t queued_rows() {
  return content_queue_db.with_queue([](ContentQueue* queue) -> std::int64_t {
    if (queue == nullptr) return 0;
    auto count = content_queue::queue_count(*queue);
    return count ? *count : 0;
  });
}

// The pages the queue's connection cached while the crawl filled it and this
// thread drained it are not needed until the next crawl: they go back, and the
// next idle spell gives the heap they leave free back to the system.
void release_queue_cache() {
  const std::size_t freed = content_queue_db.with_queue(
      [](ContentQueue* queue) { return queue == nullptr ? std::size_t{0} : content_queue::queue_release_memory(*queue); });
  LOG_DEBUG(kLogTarget, "内容索引队列缓存已释放: {} 字节", freed);
  idx_store::request_memory_release();
}

}  // namespace

std::size_t index_content_batch(CrawlIndex& index, std::vector<ContentQueueItem> items,
                                const CrawlExclusion& exclusion, const CrawlRun* run,
                                std::chrono::milliseconds commit_interval) {
  std::vector<ContentQueueItem> chunk;
  chunk.reserve(kContentGroup);
  // Commits by time rather than by count: each commit ends a segment per
  // indexing thread, and quickly read files committed by count make so many
  // small segments that merging them costs more than reading the files.
  auto last_commit = std::chrono::steady_clock::now();
  std::size_t passed = 0;
  for (ContentQueueItem& item : items) {
    // The settings may have changed since the file was queued.
    if (exclusion.excluded(item.file_path)) continue;
    chunk.push_back(std::move(item));
    if (chunk.size() == kContentGroup) {
      // A stop request drops the rest of the batch: a reindex rebuilds the queue.
      if (run && run->cancelled()) {
        chunk.clear();
        break;
      }
      index.update_document_content(chunk);
      passed += chunk.size();
      chunk.clear();
      if (const auto now = std::chrono::steady_clock::now(); now - last_commit >= commit_interval) {
        index.commit_index();
        last_commit = now;
      }
    }
  }
  if (!chunk.empty() && !(run && run->cancelled())) {
    index.update_document_content(chunk);
    passed += chunk.size();
  }
  index.commit_index();
  return passed;
}

void process_content_queue(CrawlIndex& index, CrawlRun run, const CrawlOptions& options) {
  pause_unless_cancelled(run, options.content_start_delay);
  LOG_INFO(kLogTarget, "🚀 开始从队列中处理内容索引...");
  const std::int64_t queued = queued_rows();
  LOG_INFO(kLogTarget, "📊 队列中待处理文件数: {}", queued);
  if (queued == 0) {
    LOG_INFO(kLogTarget, "⚠️ 队列为空，可能所有文件已被排除或没有文件需要索引内容");
    return;
  }
  // A steady clock: a wall clock set back during the run cannot make the
  // elapsed time negative.
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t processed = 0;
  while (true) {
    if (run.cancelled()) {
      LOG_INFO(kLogTarget, "⚠️ 内容索引处理被停止，已处理 {} 个文件", processed);
      break;
    }
    bool installed = true;
    auto batch = content_queue_db.with_queue([&](ContentQueue* queue) -> content_queue::DbResult<content_queue::QueueBatch> {
      if (queue == nullptr) {
        installed = false;
        return {};
      }
      return content_queue::queue_peek_batch(*queue, kContentTakeBatch);
    });
    if (!installed) break;
    if (!batch) {
      LOG_ERROR(kLogTarget, "从队列读取文件失败: {}", batch.error().message());
      break;
    }
    if (batch->ids.empty()) {
      LOG_INFO(kLogTarget, "✅ 内容索引队列已全部处理完成");
      break;
    }
    const std::size_t taken = batch->items.size();
    const std::uint64_t generation = index.rollback_generation();
    // The settings as they are now: an entry added since the crawl applies, and
    // with content reading switched off the batch only leaves the queue (its
    // files keep their name-only documents) instead of costing commits.
    if (user_setting::USER_SETTING.read()->index_file_content)
      index_content_batch(index, std::exchange(batch->items, {}), CrawlExclusion::from_settings(), &run);
    // The rows leave the queue only once their contents are committed: a batch
    // cut short, or whose commit was rolled back, is read again by the next
    // content thread (this process's next crawl or the next start).
    if (run.cancelled()) continue;  // the loop's stop test ends it
    if (index.rollback_generation() != generation) {
      LOG_WARN(kLogTarget, "本批 {} 个文件的内容提交失败，留在队列中待下次读取", taken);
      break;
    }
    auto removed = content_queue_db.with_queue([&](ContentQueue* queue) -> content_queue::DbResult<void> {
      return queue == nullptr ? content_queue::DbResult<void>() : content_queue::queue_remove_batch(*queue, *batch);
    });
    if (!removed) {
      LOG_ERROR(kLogTarget, "从队列删除已处理文件失败: {}", removed.error().message());
      break;
    }
    processed += taken;
    LOG_INFO(kLogTarget, "📊 内容索引进度: 已完成 {}，剩余 {} 个文件", processed, queued_rows());
    pause_unless_cancelled(run, options.content_batch_pause);
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const double seconds = static_cast<double>(elapsed.count()) / 1000.0;
  LOG_INFO(kLogTarget, "✅ 内容索引处理完成: {} 个文件，耗时 {}ms ({:.2f} 文件/秒)", processed, elapsed.count(),
           static_cast<double>(processed) / seconds);
  release_queue_cache();
}

void ensure_content_queue() {
  if (content_queue_db.with_queue([](ContentQueue* queue) { return queue != nullptr; }))
    LOG_INFO(kLogTarget, "✅ 内容索引队列已存在，跳过初始化");
  else
    init_content_queue();
}

void start_content_thread(CrawlIndex& index, const CrawlRun& run, const CrawlOptions& options) {
  try {
    std::thread([&index, share = run.share(), options]() mutable {
      process_content_queue(index, std::move(share), options);
    }).detach();
  } catch (const std::system_error& e) {
    TESSERA_CHECK(false, std::string("cannot start the content thread: ") + e.what());
  }
}

void walk_all_drives(CrawlIndex& index, const CrawlRun& run, const CrawlOptions& options) {
  if (run.cancelled()) {
    LOG_INFO(kLogTarget, "索引任务已被停止请求取消");
    return;
  }
  ensure_content_queue();
  LOG_INFO(kLogTarget, "Windows 系统：使用 USN Journal 快速索引（包含用户目录）");
  const CrawlExclusion exclusion = CrawlExclusion::from_settings();
  // Files queued in a damaged queue file were lost: every drive is crawled
  // again so that they are queued anew.
  const bool lost = queued_files_lost();
  CrawlOptions crawl = options;
  crawl.full = crawl.full || lost;
  index_drives(CrawlContext{index, run, exclusion, false}, crawl);
  if (lost && !run.cancelled()) clear_queued_files_lost();
  // Files of a readable kind found while content indexing was off were not
  // queued. Switched on before the crawl's end, it reads them all the same:
  // the drives are crawled again, which queues them (the mark has the next start
  // do it should this process end first).
  if (!run.cancelled() && exclusion.content_skipped() > 0 && user_setting::USER_SETTING.read()->index_file_content) {
    LOG_INFO(kLogTarget, "内容索引在遍历期间被开启，重新遍历以加入 {} 个文件", exclusion.content_skipped());
    mark_queued_files_lost();
    crawl.full = true;
    const CrawlExclusion now = CrawlExclusion::from_settings();
    index_drives(CrawlContext{index, run, now, false}, crawl);
    if (!run.cancelled()) clear_queued_files_lost();
  }
  report_unqueued_names();
  LOG_INFO(kLogTarget, "📁 文件名索引完成，启动内容索引处理线程...");
  start_content_thread(index, run, options);
}

}  // namespace trovia::walk_exec
