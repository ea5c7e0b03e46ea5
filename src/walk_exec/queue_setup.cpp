#include "src/walk_exec/queue_setup.h"

#include <utility>

#include "src/utils/paths.h"
#include "tessera/log/log.h"

namespace trovia::walk_exec {

using content_queue::ContentQueue;
using content_queue::ContentQueueItem;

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
  if (auto count = content_queue::queue_count(**opened); count && *count != 0)
    LOG_INFO(kLogTarget, "发现未完成的内容索引队列，剩余 {} 个文件", *count);
  std::unique_ptr<ContentQueue> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(queue_, std::move(*opened));
    previous.reset();  // compacts and closes the queue installed before
  }
  LOG_INFO(kLogTarget, "✅ 内容索引队列初始化成功");
}

void ContentQueueHandle::enqueue(std::vector<ContentQueueItem> items) {
  if (items.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (queue_) {
      if (auto stored = content_queue::queue_insert_batch(*queue_, items))
        LOG_INFO(kLogTarget, "✅ 成功添加 {} 个文件到内容索引队列", items.size());
      else
        LOG_ERROR(kLogTarget, "添加文件到内容索引队列失败: {}", stored.error().message());
      return;
    }
    LOG_ERROR(kLogTarget, "❌ 内容索引队列未初始化！尝试重新初始化...");
  }
  init();
  std::lock_guard lock(mutex_);
  if (!queue_) {
    LOG_ERROR(kLogTarget, "❌ 重新初始化内容索引队列失败，文件将不会被加入队列");
    return;
  }
  if (auto stored = content_queue::queue_insert_batch(*queue_, items))
    LOG_INFO(kLogTarget, "✅ 重新初始化后成功添加 {} 个文件", items.size());
  else
    LOG_ERROR(kLogTarget, "重新初始化后仍然添加文件失败: {}", stored.error().message());
}

std::unique_ptr<ContentQueue> ContentQueueHandle::take_out() {
  std::lock_guard lock(mutex_);
  return std::move(queue_);
}

void init_content_queue() { content_queue_db.init(); }

void enqueue_content_files(std::vector<ContentQueueItem> items) { content_queue_db.enqueue(std::move(items)); }

}  // namespace trovia::walk_exec
