#include "src/indexing/indexing.h"

#include <charconv>
#include <mutex>
#include <filesystem>
#include <thread>
#include <utility>

#include "src/fs_watcher/fs_watcher.h"
#include "src/idx_store/init/index_damage.h"
#include "src/idx_store/init/open_index.h"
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

// Three attempts at emptying the index folder (its lock files stay), with the
// cleaning's pauses.
void empty_folder_with_retries(const std::string& path, const IndexingOptions& options) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::error_code failed = idx_store::empty_index_folder(path);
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

// Guards the reindex request against a crawl that ends while a new reindex
// records its request: the crawl clears it only when its run was not
// cancelled, which the new reindex's stop request makes it.
std::mutex& request_mutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

void record_request(std::string_view value) {
  std::lock_guard lock(request_mutex());
  state_set(idx_store::kReindexRequestKey, value);
}

// The cleaning of a reindex: the index folder, the state store (keeping the
// request) and the content queue, then the request marked as cleaned.
void clean_for_reindex(const IndexingOptions& options) {
  clean_index_dir(options, true);
  reset_content_queue();
  record_request(kReindexCleanedValue);
}

// The reindex's crawl has ended: when it ran to its end, the request is done.
void finish_reindex_request(const walk_exec::CrawlRun& run) {
  std::lock_guard lock(request_mutex());
  if (run.cancelled()) return;
  auto removed = kv_store::kv_store_remove(idx_store::kReindexRequestKey);
  TESSERA_CHECK(removed.has_value(), "state store write failed: " + (removed ? std::string() : removed.error().message()));
  // The damaged files, if that was why, are gone and the index is full again.
  idx_store::rearm_index_damage();
}

// The events of a reindex the program started itself: no page asked for it,
// and its log lines tell each step.
class SilentEvents final : public EventEmitter {
 public:
  void emit(std::string_view, const EventMessage&) override {}
};

// Damage reported while the program runs: a reindex on a thread of its own.
void start_damage_repair(const IndexingOptions& options) {
  start_thread("repair", [options] {
    LOG_ERROR(kLogTarget, "索引损坏，开始重建索引...");
    reindex_with_events(std::make_shared<SilentEvents>(), options);
  });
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

void clean_index_dir(const IndexingOptions& options, bool keep_request) {
  LOG_INFO(kLogTarget, "开始清理旧索引...");
  index_of(options).commit_index();
  std::this_thread::sleep_for(options.clean_commit_pause);
  const std::string path = idx_store::index_path();
  // The folder is emptied while no writer exists, and the index reopened at once.
  index_of(options).empty_and_reopen([&] { empty_folder_with_retries(path, options); });
  // One transaction: a kill leaves either the old keys (with the request, when
  // there is one) or the new ones, never a cleared store without "version".
  std::vector<std::pair<std::string, std::string>> kept = {{"version", std::string(kCacheVersion)}};
  if (keep_request) kept.emplace_back(idx_store::kReindexRequestKey, idx_store::kReindexRequestValue);
  auto replaced = kv_store::kv_store_replace_all(kept);
  TESSERA_CHECK(replaced.has_value(), "state store write failed: " + (replaced ? std::string() : replaced.error().message()));
  walk_metrics::WALK_METRICS.write()->reset_walk_progress();
  LOG_INFO(kLogTarget, "索引清理完成，已准备好重新索引");
}

void run_indexing(const IndexingOptions& options) {
  CrawlIndex& index = index_of(options);
  LOG_INFO(kLogTarget, "housekeeping...");
  // Damage met from now on is repaired in this session.
  idx_store::set_index_damage_handler([options] { start_damage_repair(options); });
  // Opened before the state store is read: damage found on opening records a
  // reindex request, which this start must see.
  index.ensure_open();
  const std::optional<std::string> request = state_get(idx_store::kReindexRequestKey);
  if (request) {
    // A request whose cleaning was done already only waits for its crawl.
    if (*request != kReindexCleanedValue) clean_for_reindex(options);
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
  // Opened at every start, crawl or not: a damaged queue file is moved aside
  // now, and the rows an earlier process left are drained below.
  walk_exec::ensure_content_queue();
  const std::optional<std::string> last_index_ts = state_get("last_index_ts");
  // A queue file found damaged lost its files: they are queued again by a crawl.
  const bool due =
      crawl_due(last_index_ts, now_seconds(options)) || request.has_value() || walk_exec::queued_files_lost();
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
      if (request) finish_reindex_request(run);
      LOG_INFO(kLogTarget, "walk exec done");
    } else {
      auto reply = walk_metrics::read_walk_metrics(walk_metrics::WALK_METRICS, IndexCount(index));
      LOG_INFO(kLogTarget, "当前索引进度: {}%, 已索引文件: {}", reply.percent, reply.indexed_files);
      if (reply.percent == 0 || reply.percent >= 100) {
        LOG_INFO(kLogTarget, "索引已完成或无需索引");
        // Files an earlier process queued and did not read (a kill, a full disk).
        walk_exec::start_content_thread(index, run, options.crawl);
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
  LOG_INFO(kLogTarget, "开始立即重新索引（带事件通知）...");
  LOG_INFO(kLogTarget, "步骤 1/4: 停止所有正在进行的索引任务...");
  LOG_INFO(kWalkTarget, "请求停止所有索引任务...");
  walk_exec::stop_indexing.store(true);
  // Recorded before anything is cleared, so that a reindex cut short at any
  // step is finished by the next start.
  record_request(idx_store::kReindexRequestValue);
  wait_for_stop(options);
  events->emit(kReindexStarted, EventMessage{"重新索引已开始"});
  LOG_INFO(kLogTarget, "步骤 2/4: 清理旧索引数据...");
  clean_for_reindex(options);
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
  finish_reindex_request(run);
  idx_store::REINDEXING.store(false);
  walk_metrics::WALK_METRICS.write()->mark_walk_complete();
  events->emit(kReindexCompleted, EventMessage{"重新索引已完成"});
  LOG_INFO(kLogTarget, "重新索引完成");
}

}  // namespace trovia::indexing
