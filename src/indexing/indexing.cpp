#include "src/indexing/indexing.h"

#include <charconv>
#include <filesystem>
#include <thread>
#include <utility>

#include "src/fs_watcher/fs_watcher.h"
#include "src/idx_store/mod/index_path.h"
#include "src/idx_store/mod/index_store.h"
#include "src/kv_store/kv_store.h"
#include "src/platform/file_metadata.h"
#include "src/utils/paths.h"
#include "src/walk_exec/queue_setup.h"
#include "src/walk_exec/state_marks.h"
#include "src/walk_metrics/walk_metrics.h"
#include "tessera/core/check.h"
#include "tessera/log/log.h"

namespace trovia::indexing {

namespace fs = std::filesystem;
using walk_exec::CrawlIndex;
using walk_exec::state_get;
using walk_exec::state_set;

namespace {

constexpr std::string_view kWalkTarget = walk_exec::kLogTarget;

CrawlIndex& index_of(const IndexingOptions& options) {
  return options.index ? *options.index : walk_exec::store_index();
}

std::uint64_t now_seconds(const IndexingOptions& options) {
  const utils::LocalClock& clock = options.clock ? *options.clock : utils::system_local_clock();
  return platform::unix_seconds(clock.now());
}

void record_crawl_time(const IndexingOptions& options) {
  state_set("last_index_ts", std::to_string(now_seconds(options)));
}

void start_thread(std::string_view what, std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    TESSERA_CHECK(false, fmt::format("cannot start the {} thread: {}", what, e.what()));
  }
}

// The engine's lock files: a cleaning never deletes them, since a lock belongs
// to the open file and a new file of the same name would admit a second writer.
bool is_lock_file(const fs::path& entry) {
  const std::string name = entry.filename().string();
  return name == ".tessera-writer.lock" || name == ".tessera-meta.lock";
}

// Removes everything in the index folder but its lock files.
std::error_code empty_index_folder(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::make_error_code(std::errc::no_such_file_or_directory);
  for (const auto& entry : fs::directory_iterator(path, ec)) {
    if (is_lock_file(entry.path())) continue;
    fs::remove_all(entry.path(), ec);
    if (ec) return ec;
  }
  return ec;
}

// Three attempts at emptying the index folder, with the cleaning's pauses.
void empty_folder_with_retries(const std::string& path, const IndexingOptions& options) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::error_code failed = empty_index_folder(path);
    if (!failed) {
      LOG_INFO(kLogTarget, "已删除旧索引目录: {} (尝试 {}/3)", path, attempt);
      std::this_thread::sleep_for(options.clean_deleted_pause);
      break;
    }
    if (attempt < 3) {
      LOG_WARN(kLogTarget, "删除索引目录失败（尝试 {}/3）: {} -> {}，等待后重试...", attempt, path, failed.message());
      std::this_thread::sleep_for(options.clean_retry_pause);
    } else {
      LOG_WARN(kLogTarget, "删除旧索引目录失败（最终失败）: {} -> {}", path, failed.message());
    }
  }
}

// The document count of the crawl's index, as the progress reply reads it.
class IndexCount final : public walk_metrics::DocumentCountSource {
 public:
  explicit IndexCount(CrawlIndex& index) : index_(index) {}
  std::uint64_t index_document_count() const override { return index_.index_document_count(); }

 private:
  CrawlIndex& index_;
};

// Waits for the running crawl and its content thread to end, in cycles.
void wait_for_stop(const IndexingOptions& options) {
  for (int i = 1; i <= options.stop_wait_cycles; ++i) {
    if (walk_exec::crawl_control().wait_idle(options.stop_wait_cycle)) {
      LOG_INFO(kLogTarget, "✅ 索引任务已成功停止（等待 {} 秒）", i);
      return;
    }
    if (i == options.stop_wait_cycles) {
      LOG_INFO(kLogTarget, "⚠️ 等待索引停止超时（{} 秒），强制继续", options.stop_wait_cycles);
      return;
    }
    LOG_INFO(kLogTarget, "⏳ 等待索引任务停止... ({}/{}s)", i, options.stop_wait_cycles);
  }
}

void reset_content_queue() {
  LOG_INFO(kWalkTarget, "🔄 重置内容索引队列...");
  walk_exec::content_queue_db.take_out().reset();  // compacts and closes it
  const std::string path = walk_exec::content_queue_db.database_path();
  std::error_code ec;
  if (fs::exists(path, ec)) {
    if (fs::remove(path, ec)) {
      LOG_INFO(kWalkTarget, "✅ 已删除旧的队列数据库");
    } else {
      LOG_WARN(kWalkTarget, "删除队列数据库文件失败: {}", ec.message());
    }
  }
  // The write-ahead log of the old file would otherwise be replayed into the new one.
  for (std::string_view suffix : {"-wal", "-shm"}) fs::remove(path + std::string(suffix), ec);
  walk_exec::init_content_queue();
}

}  // namespace

bool crawl_due(const std::optional<std::string>& last_index_ts, std::uint64_t now) {
  if (!last_index_ts) return true;
  std::uint64_t then = 0;
  const char* first = last_index_ts->data();
  const char* last = first + last_index_ts->size();
  auto parsed = std::from_chars(first, last, then);
  // Only this program writes the key; anything but a decimal number is unknown.
  if (parsed.ec != std::errc{} || parsed.ptr != last || last_index_ts->empty()) return true;
  return now - then > kCrawlAgeLimitSeconds;  // wrapping: a time in the future is due
}

void clean_index_dir(const IndexingOptions& options) {
  LOG_INFO(kLogTarget, "开始清理旧索引...");
  index_of(options).commit_index();
  std::this_thread::sleep_for(options.clean_commit_pause);
  const std::string path = idx_store::index_path();
  // The folder is emptied while no writer exists, and the index reopened at once.
  index_of(options).empty_and_reopen([&] { empty_folder_with_retries(path, options); });
  (void)kv_store::kv_store_clear();
  state_set("version", kCacheVersion);
  walk_metrics::WALK_METRICS.write()->reset_walk_progress();
  LOG_INFO(kLogTarget, "索引清理完成，已准备好重新索引");
}

void run_indexing(const IndexingOptions& options) {
  CrawlIndex& index = index_of(options);
  LOG_INFO(kLogTarget, "housekeeping...");
  if (state_get("reindex")) {
    clean_index_dir(options);
    LOG_INFO(kLogTarget, "detect reindex sign");
  } else {
    LOG_INFO(kLogTarget, "no need to reindex");
    std::optional<std::string> version = state_get("version");
    if (!version) {
      clean_index_dir(options);
      LOG_INFO(kLogTarget, "init version {}", kCacheVersion);
    } else if (*version != kCacheVersion) {
      clean_index_dir(options);
      LOG_INFO(kLogTarget, "clean old version cachedata");
    } else {
      LOG_INFO(kLogTarget, "no need to clean, current version:{}", kCacheVersion);
    }
  }
  const std::optional<std::string> last_index_ts = state_get("last_index_ts");
  // A queue file found damaged lost its files: they are queued again by a crawl.
  const bool due = crawl_due(last_index_ts, now_seconds(options)) || walk_exec::queued_files_lost();
  LOG_INFO(kLogTarget, "need reindex: {}", due);
  {
    walk_exec::CrawlRun run = walk_exec::crawl_control().begin();
    if (due) {
      walk_metrics::WALK_METRICS.write()->reset_walk_progress();
      LOG_INFO(kLogTarget, "开始全量索引...");
      walk_exec::CrawlOptions crawl = options.crawl;
      // A crawl that was done before and has aged notices what changed since.
      crawl.full = crawl.full || last_index_ts.has_value();
      walk_exec::walk_all_drives(index, run, crawl);
      record_crawl_time(options);
      LOG_INFO(kLogTarget, "walk exec done");
    } else {
      auto reply = walk_metrics::read_walk_metrics(walk_metrics::WALK_METRICS, IndexCount(index));
      LOG_INFO(kLogTarget, "当前索引进度: {}%, 已索引文件: {}", reply.percent, reply.indexed_files);
      if (reply.percent == 0 || reply.percent >= 100) {
        LOG_INFO(kLogTarget, "索引已完成或无需索引");
      } else {
        LOG_INFO(kLogTarget, "检测到未完成的索引任务，继续索引...");
        walk_exec::walk_all_drives(index, run, options.crawl);
        record_crawl_time(options);
        LOG_INFO(kLogTarget, "继续索引完成");
      }
    }
  }
  LOG_INFO(kLogTarget, "索引完成，总文件数: {}", index.index_document_count());
  idx_store::REINDEXING.store(false);
  index.reload_reader();
  walk_metrics::WALK_METRICS.write()->mark_walk_complete();
  LOG_INFO(kLogTarget, "start fs watch");
  if (due)
    LOG_INFO(kLogTarget, "use watcher due to reindex");
  else
    LOG_INFO(kLogTarget, "try use usn");
  if (!options.start_watchers) return;
  const std::vector<std::string> roots = options.crawl.drives ? *options.crawl.drives : utils::list_drives();
  for (const std::string& root : roots)
    start_thread("watcher", [root, &index] { fs_watcher::watch_drive(root, index); });
}

void reindex_with_events(std::shared_ptr<EventEmitter> events, const IndexingOptions& options) {
  CrawlIndex& index = index_of(options);
  LOG_INFO(kLogTarget, "开始立即重新索引（带事件通知）...");
  LOG_INFO(kLogTarget, "步骤 1/4: 停止所有正在进行的索引任务...");
  LOG_INFO(kWalkTarget, "请求停止所有索引任务...");
  walk_exec::stop_indexing.store(true);
  wait_for_stop(options);
  events->emit(kReindexStarted, EventMessage{"重新索引已开始"});
  LOG_INFO(kLogTarget, "步骤 2/4: 清理旧索引数据...");
  clean_index_dir(options);
  reset_content_queue();
  events->emit(kIndexCleared, EventMessage{"索引已清理，请更新状态"});
  LOG_INFO(kLogTarget, "旧索引数据已清理");
  LOG_INFO(kLogTarget, "步骤 3/4: 准备开始新的索引任务...");
  // Begun before the stop request is lifted: a crawl that has not stopped yet
  // is superseded by this run and stops at its next entry.
  walk_exec::CrawlRun run = walk_exec::crawl_control().begin();
  walk_exec::stop_indexing.store(false);
  auto shared_run = std::make_shared<walk_exec::CrawlRun>(std::move(run));
  start_thread("rebuild", [events = std::move(events), shared_run, options]() mutable {
    reindex_background(std::move(events), std::move(*shared_run), options);
  });
}

void reindex_background(std::shared_ptr<EventEmitter> events, walk_exec::CrawlRun run,
                        const IndexingOptions& options) {
  LOG_INFO(kLogTarget, "步骤 4/4: 后台线程开始执行重新索引...");
  walk_metrics::WALK_METRICS.write()->reset_walk_progress();
  idx_store::REINDEXING.store(true);
  walk_exec::walk_all_drives(index_of(options), run, options.crawl);
  record_crawl_time(options);
  idx_store::REINDEXING.store(false);
  walk_metrics::WALK_METRICS.write()->mark_walk_complete();
  events->emit(kReindexCompleted, EventMessage{"重新索引已完成"});
  LOG_INFO(kLogTarget, "重新索引完成");
}

}  // namespace trovia::indexing
