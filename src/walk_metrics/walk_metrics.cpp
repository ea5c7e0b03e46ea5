/*
 * Keeps the crawl's counters in memory and mirrors the percent and the indexed count in a small
 * JSON file, so that a later process can resume from them. The first access through
 * LazyWalkMetrics loads that file; after that saves, completion and reset change the counters
 * first and then rewrite or delete the file. A reply joins the counters with the index's document
 * count. The outer lock is taken before a counter's lock, and no counter lock is held during file
 * work.
 */
#include "src/walk_metrics/walk_metrics.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "src/platform/file_io.h"
#include "src/platform/file_metadata.h"
#include "src/platform/private_files.h"
#include "src/utils/paths.h"
#include "tessera/json/json.h"
#include "tessera/log/log.h"

namespace trovia::walk_metrics {

namespace json = tessera::json;

LazyWalkMetrics& WALK_METRICS = *new LazyWalkMetrics();

namespace {

constexpr std::string_view kCounterPoisoned = "walk metrics counter lock poisoned";
constexpr std::size_t kProgressCapacity = 128;

std::uint64_t unix_seconds(const utils::LocalClock& clock) { return platform::unix_seconds(clock.now()); }

// The guard is a temporary, so the lock covers just this one copy. Two reads in a row may belong
// to different moments unless the outer lock keeps writers out.
template <typename T>
T read_counter(tessera::core::PoisonLock<T>& counter) {
  return *counter.read_or_abort(kCounterPoisoned);
}

// T is deduced from both arguments, so the value must have exactly the counter's type; that is why
// callers pass 0u or std::uint64_t{0} and not a plain 0.
template <typename T>
void write_counter(tessera::core::PoisonLock<T>& counter, T value) {
  *counter.lock_or_abort(kCounterPoisoned) = value;
}

}  // namespace

std::string walk_progress_to_json(const WalkProgress& p) {
  json::Writer w(json::Style::Pretty);
  w.reserve(kProgressCapacity);
  w.begin_object();
  w.key("percent");
  w.u64(p.percent);
  w.key("total_files");
  w.u64(p.total_files);
  w.key("indexed_files");
  w.u64(p.indexed_files);
  w.key("last_update_timestamp");
  w.u64(p.last_update_timestamp);
  w.end_object();
  return w.take();
}

json::Result<WalkProgress> walk_progress_from_json(std::string_view text) {
  return json::read_text(text, [](json::Cursor& in) -> json::Result<WalkProgress> {
    std::optional<std::uint32_t> percent;
    std::optional<std::uint64_t> total_files, indexed_files, last_update_timestamp;
    constexpr auto kRequired = json::Presence::Required;
    // The array form longer than the record is told as "N elements in sequence".
    auto read = json::read_record(
        in, {.expecting = "struct WalkProgress", .extra = json::ExtraElements::CountOnly},
        {
            {"percent", kRequired, json::into(percent, json::read_u32)},
            {"total_files", kRequired, json::into(total_files, json::read_u64)},
            {"indexed_files", kRequired, json::into(indexed_files, json::read_u64)},
            {"last_update_timestamp", kRequired, json::into(last_update_timestamp, json::read_u64)},
        });
    if (!read) return std::unexpected(std::move(read.error()));
    // All four fields are required, so once the read has succeeded each optional holds a value and
    // can be dereferenced.
    return WalkProgress{*percent, *total_files, *indexed_files, *last_update_timestamp};
  });
}

std::string walk_metrics_reply_json(const WalkMetricsReply& r) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.key("percent");
  w.u64(r.percent);
  w.key("total_files");
  w.u64(r.total_files);
  w.key("indexed_files");
  w.u64(r.indexed_files);
  w.end_object();
  return w.take();
}

WalkMetrics::WalkMetrics() : WalkMetrics(std::string(), utils::system_local_clock()) {}

// The clock is kept as a pointer and must outlive this record and its copies. The counters are
// shared handles, so a copy sees later changes, and const methods can still write through them.
WalkMetrics::WalkMetrics(std::string progress_path, const utils::LocalClock& clock)
    : progress_path_(std::move(progress_path)),
      clock_(&clock),
      percent_(std::make_shared<Counter32>(0)),
      indexed_files_(std::make_shared<Counter64>(0)),
      total_files_(std::make_shared<Counter64>(0)) {}

WalkMetrics WalkMetrics::load(std::string progress_path, const utils::LocalClock& clock) {
  WalkMetrics metrics(std::move(progress_path), clock);
  auto text = platform::read_file(metrics.progress_path_, 1 << 20);
  // A missing, unreadable or malformed file gives zero progress and stays on disk; only an expired
  // one is deleted below.
  if (!text || !json::is_valid_utf8(*text)) return metrics;
  auto progress = walk_progress_from_json(*text);
  if (!progress) return metrics;
  // Unsigned on purpose: a file dated in the future gives a huge age. A
  // finished crawl stays finished however old its record is.
  std::uint64_t age = unix_seconds(clock) - progress->last_update_timestamp;
  // An age of 86 399 s is still restored and 86 400 s is not. A stamp 5 s ahead of the clock wraps
  // to 2^64 - 5 and so counts as expired. At percent 100 the age is not looked at.
  if (progress->percent != kCompletePercent && age > kRestoreWindowSeconds) {
    LOG_INFO(kLogTarget, "索引进度已过期，从0开始");
    metrics.reset_walk_progress();
    return metrics;
  }
  // total_files is not restored; it stays 0 until reply() sees a non-zero document count.
  write_counter(*metrics.percent_, progress->percent);
  write_counter(*metrics.indexed_files_, progress->indexed_files);
  LOG_INFO(kLogTarget, "恢复索引进度: {}%, 已索引文件: {}", progress->percent, progress->indexed_files);
  return metrics;
}

void WalkMetrics::save_walk_progress(std::uint64_t n) {
  {
    // This lock must be released before write_progress_file(), which locks the same counter for
    // reading and would otherwise wait on its own thread.
    auto indexed = indexed_files_->lock_or_abort(kCounterPoisoned);
    *indexed += n;
  }
  write_progress_file(false);
}

void WalkMetrics::write_progress_file(bool durable) const {
  WalkProgress progress;
  {
    // Both read locks are held together, so the percent and the count in the file belong to the
    // same moment. total_files keeps its default of 0.
    auto percent = percent_->read_or_abort(kCounterPoisoned);
    auto indexed = indexed_files_->read_or_abort(kCounterPoisoned);
    progress.percent = *percent;
    progress.indexed_files = *indexed;
    progress.last_update_timestamp = unix_seconds(*clock_);
  }
  (void)platform::create_private_directories(std::filesystem::path(progress_path_).parent_path().string());
  // Built from the local copy after the counter locks are released, so a slow disk does not block
  // readers of the counters.
  const std::string text = walk_progress_to_json(progress);
  if (durable) {
    if (auto replaced = platform::replace_file_atomically(progress_path_, text); !replaced)
      LOG_WARN(kLogTarget, "保存索引进度失败: {}", replaced.error().message());
    return;
  }
  // An interrupted write may leave a cut-off file, which load() treats as unreadable and answers
  // with zero progress.
  auto written = platform::write_file(progress_path_, text);
  if (!written) LOG_WARN(kLogTarget, "保存索引进度失败: {}", platform::os_error_text(written.error()));
}

// total_files is left alone, so reply() can still give the last known total while the index is
// empty.
void WalkMetrics::reset_walk_progress() {
  write_counter(*percent_, 0u);
  write_counter(*indexed_files_, std::uint64_t{0});
  delete_progress_file();
}

void WalkMetrics::mark_walk_complete() {
  // Set before the write, because the file is generated from the counters.
  write_counter(*percent_, kCompletePercent);
  write_progress_file(true);
}

void WalkMetrics::delete_progress_file() const {
  // symlink_status looks at the link itself, so a dangling link still counts as present and is
  // removed.
  std::error_code ec;
  (void)std::filesystem::symlink_status(progress_path_, ec);
  if (ec) return;  // no file, nothing to do
  // remove() returns false without an error when the file has vanished since the check, and that
  // is not worth a warning.
  if (!std::filesystem::remove(progress_path_, ec) && ec)
    LOG_WARN(kLogTarget, "删除进度文件失败: {}", platform::os_error_text(ec));
}

WalkMetricsReply WalkMetrics::reply(std::uint64_t document_count) const {
  std::uint64_t indexed = read_counter(*indexed_files_);
  std::uint32_t percent = read_counter(*percent_);
  // Only 1 to 99 count as running, and then the total shown is the indexed count. At percent 100
  // with 5 documents the total is 5; if the index later reports 0, the remembered 5 is shown.
  bool running = percent > 0 && percent < 100;
  WalkMetricsReply r;
  r.percent = percent;
  r.indexed_files = indexed;
  if (document_count != 0) {
    // Replies may run side by side under the shared outer lock, so this write relies on the
    // counter's own lock.
    write_counter(*total_files_, document_count);
    r.total_files = running ? indexed : document_count;
  } else {
    r.total_files = running ? indexed : read_counter(*total_files_);
  }
  return r;
}

std::uint32_t WalkMetrics::percent() const { return read_counter(*percent_); }
std::uint64_t WalkMetrics::indexed_files() const { return read_counter(*indexed_files_); }
std::uint64_t WalkMetrics::total_files() const { return read_counter(*total_files_); }

std::string default_progress_path() { return utils::cache_dir() + "/" + std::string(kProgressFileName); }

void LazyWalkMetrics::ensure_loaded() {
  // Other threads making their first access wait here until the load is done. If it throws, the
  // flag stays unset and the next access tries again.
  std::call_once(once_, [this] {
    if (path_.empty()) path_ = default_progress_path();
    *lock_.lock_or_recover() = WalkMetrics::load(path_, clock_ ? *clock_ : utils::system_local_clock());
  });
}

LazyWalkMetrics::Lock::ReadGuard LazyWalkMetrics::read() {
  // Must come before the lock is taken, since loading locks lock_ exclusively and would deadlock
  // with a guard already held by this thread.
  ensure_loaded();
  return lock_.read_or_abort("walk metrics lock poisoned");
}

LazyWalkMetrics::Lock::Guard LazyWalkMetrics::write() {
  ensure_loaded();
  return lock_.lock_or_abort("walk metrics lock poisoned");
}

// Gives a separate record whose counters are not shared with WALK_METRICS. Like any load, it may
// delete an expired file.
WalkMetrics load_walk_metrics() { return WalkMetrics::load(default_progress_path()); }

WalkMetricsReply read_walk_metrics(LazyWalkMetrics& metrics, const DocumentCountSource& index) {
  // Held while the index is asked for its count, so an implementation of index_document_count()
  // must not lock the same metrics for writing.
  auto guard = metrics.read();
  return guard->reply(index.index_document_count());
}

WalkMetricsReply read_walk_metrics(const DocumentCountSource& index) { return read_walk_metrics(WALK_METRICS, index); }

}  // namespace trovia::walk_metrics
