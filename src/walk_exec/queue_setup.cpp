/*
 * Holds the open content queue behind a mutex and gives the crawl plain functions that act on the
 * process-wide handle. Items pass from enqueue() to insert(), which writes them as one batch and
 * tallies the ones the queue left out. After a set-up or an insert the queue is asked whether it
 * replaced a damaged file, and a yes is written to the state store. mutex_ is not recursive, so
 * init() must be called without it, while insert() and note_replaced_damage() need it held.
 */
#include "src/walk_exec/queue_setup.h"

#include <utility>

#include <fmt/format.h>

#include "src/utils/paths.h"
#include "tessera/log/log.h"

namespace trovia::walk_exec {

using content_queue::ContentQueue;
using content_queue::ContentQueueItem;

// Allocated and never deleted, so code still running during process exit finds a live mutex.
ContentQueueHandle& content_queue_db = *new ContentQueueHandle();

std::string default_content_queue_path() {
  return utils::cache_dir() + "/" + std::string(content_queue::kDatabaseFileName);
}

std::string ContentQueueHandle::database_path() const {
  return path_.empty() ? default_content_queue_path() : path_;
}

void ContentQueueHandle::init() {
  std::string path = database_path();
  LOG_INFO(kLogTarget, "🔧 正在初始化内容索引队列: {}", path);
  auto opened = ContentQueue::open(path);
  if (!opened) {
    LOG_ERROR(kLogTarget, "❌ 初始化内容索引队列失败: {}", opened.error().message());
    return;
  }
  LOG_INFO(content_queue::kLogTarget, "内容索引队列初始化完成: {}", path);
  // Needs no lock, as `opened` is still local to this call. A failed count only skips the log
  // line.
  if (auto count = content_queue::queue_count(**opened); count && *count != 0)
    LOG_INFO(kLogTarget, "发现未完成的内容索引队列，剩余 {} 个文件", *count);
  std::unique_ptr<ContentQueue> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(queue_, std::move(*opened));
    // Closed while mutex_ is still held, so no insert reaches the new queue until the old one is
    // done with its file.
    previous.reset();  // compacts and closes the queue installed before
    // Must follow the swap, because it asks queue_ and not the local `opened`.
    note_replaced_damage();
  }
  LOG_INFO(kLogTarget, "✅ 内容索引队列初始化成功");
}

// Inserts under mutex_ into the installed queue, logging `stored` or `failed`.
void ContentQueueHandle::insert(const std::vector<ContentQueueItem>& items, std::string_view stored,
                                std::string_view failed) {
  auto left_out = content_queue::queue_insert_batch(*queue_, items);
  // Asked before the error check, so damage met by a failing insert is noted too.
  note_replaced_damage();
  if (!left_out) {
    LOG_ERROR(kLogTarget, fmt::runtime(failed), left_out.error().message());
    return;
  }
  // With 1 000 items of which 3 are left out, the tally grows by 3 and the log says 997. If all
  // are left out, nothing is logged here.
  unqueued_names_ += *left_out;
  if (*left_out != items.size()) LOG_INFO(kLogTarget, fmt::runtime(stored), items.size() - *left_out);
}

void ContentQueueHandle::enqueue(std::vector<ContentQueueItem> items) {
  if (items.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (queue_) {
      insert(items, "✅ 成功添加 {} 个文件到内容索引队列", "添加文件到内容索引队列失败: {}");
      return;
    }
    LOG_ERROR(kLogTarget, "❌ 内容索引队列未初始化！尝试重新初始化...");
  }
  // Called after the first lock's scope has ended, because init() locks mutex_ itself and would
  // deadlock otherwise.
  init();
  std::lock_guard lock(mutex_);
  // Tested again because init() may have failed, or take_out() may have run between the two locks.
  if (!queue_) {
    LOG_ERROR(kLogTarget, "❌ 重新初始化内容索引队列失败，文件将不会被加入队列");
    return;
  }
  insert(items, "✅ 重新初始化后成功添加 {} 个文件", "重新初始化后仍然添加文件失败: {}");
}

kv_store::KvResult<kv_store::KvStore*> ContentQueueHandle::state() {
  return state_ ? state_->get() : kv_store::kv_store_open();
}

void ContentQueueHandle::note_replaced_damage() {
  if (!queue_ || !queue_->take_replaced_damage()) return;
  LOG_WARN(kLogTarget, "the files queued in the damaged content queue are lost; every drive is crawled again");
  mark_queued_files_lost();
}

void ContentQueueHandle::mark_queued_files_lost() {
  auto store = state();
  // A store that cannot be opened and a failed write end in the same error, which is logged and
  // not passed on.
  auto marked = store ? (*store)->set(kQueuedFilesLostKey, "1") : std::unexpected(store.error());
  if (!marked) LOG_ERROR(kLogTarget, "could not note the files missing from the content queue: {}", marked.error().message());
}

bool ContentQueueHandle::queued_files_lost() {
  auto store = state();
  if (!store) return false;
  auto value = (*store)->get(kQueuedFilesLostKey);
  return value && *value == "1";
}

void ContentQueueHandle::clear_queued_files_lost() {
  auto store = state();
  auto cleared = store ? (*store)->set(kQueuedFilesLostKey, "0") : std::unexpected(store.error());
  if (!cleared) LOG_ERROR(kLogTarget, "could not clear the lost content-queue files mark: {}", cleared.error().message());
}

std::size_t ContentQueueHandle::take_unqueued_names() {
  std::lock_guard lock(mutex_);
  // Read and zeroed under one lock, so each left-out file is reported once.
  return std::exchange(unqueued_names_, 0);
}

std::unique_ptr<ContentQueue> ContentQueueHandle::take_out() {
  std::lock_guard lock(mutex_);
  // The move leaves queue_ null, so a later enqueue() sets up a queue again.
  return std::move(queue_);
}

void init_content_queue() { content_queue_db.init(); }

void enqueue_content_files(std::vector<ContentQueueItem> items) { content_queue_db.enqueue(std::move(items)); }

bool queued_files_lost() { return content_queue_db.queued_files_lost(); }

void clear_queued_files_lost() { content_queue_db.clear_queued_files_lost(); }

void mark_queued_files_lost() { content_queue_db.mark_queued_files_lost(); }

std::size_t report_unqueued_names() {
  std::size_t n = content_queue_db.take_unqueued_names();
  if (n != 0) LOG_WARN(kLogTarget, "{} files were left out of the content queue: their paths are not valid UTF-8", n);
  return n;
}

}  // namespace trovia::walk_exec
