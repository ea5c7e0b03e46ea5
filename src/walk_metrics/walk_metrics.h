// The crawl's progress: the process-wide record WALK_METRICS, its file
// walk_progress.json and the reply of the progress command.
//
// walk_progress.json is written in the JSON writer's pretty form, keys in this
// order, no line break after the closing brace:
//
//   {
//     "percent": 0,
//     "total_files": 0,                 always 0; ignored when read
//     "indexed_files": 1200,
//     "last_update_timestamp": 1714550000
//   }
//
// Reading accepts the keys in any order (each of the four once, others ignored)
// or the four values as one array in that order; `percent` must fit in u32, the
// rest in u64. Anything else makes the file unreadable. A file that is readable
// and less than 86 400 s old restores `percent` and `indexed_files`; an older one,
// or one dated in the future (the age is computed in wrapping u64 arithmetic), is
// deleted and the progress starts from zero.
//
// The file lives while a crawl runs (percent 0, the count so far), after one was
// interrupted, and after one finished: completion writes percent 100, which is
// restored at any age, so that a later process (a start with no crawl due, or a
// command-line call) still reports the index as finished. A reset deletes it.
//
// Concurrency. WALK_METRICS is a readers-writer lock around the one WalkMetrics.
// The crawl holds it for writing around each save_walk_progress, the indexing run
// and the reindex around reset and completion; read_walk_metrics holds it for
// reading, so a reply never sees half a save. Each of the three counters sits
// behind its own lock, taken only while the outer lock is held and never while
// the outer lock is being acquired; a save holds the read locks of `percent` and
// `indexed_files` together, in that order. A poisoned lock, outer or inner, stops
// the program.
//
//   {
//     auto metrics = WALK_METRICS.write();
//     metrics->save_walk_progress(batch.size());
//   }
//   std::string reply = walk_metrics_reply_json(read_walk_metrics(index));
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "src/utils/local_time.h"
#include "tessera/core/poison_lock.h"
#include "tessera/json/error.h"

namespace trovia::walk_metrics {

inline constexpr std::string_view kLogTarget = "trovia::walk_metrics";
inline constexpr std::string_view kProgressFileName = "walk_progress.json";
// A progress file older than this many seconds restores nothing.
inline constexpr std::uint64_t kRestoreWindowSeconds = 86'399;
// The percent of a finished crawl.
inline constexpr std::uint32_t kCompletePercent = 100;

// The content of walk_progress.json.
struct WalkProgress {
  std::uint32_t percent = 0;
  std::uint64_t total_files = 0;
  std::uint64_t indexed_files = 0;
  std::uint64_t last_update_timestamp = 0;  // whole seconds since the Unix epoch
  friend bool operator==(const WalkProgress&, const WalkProgress&) = default;
};

std::string walk_progress_to_json(const WalkProgress& progress);
tessera::json::Result<WalkProgress> walk_progress_from_json(std::string_view text);

// The progress as the front end sees it; compact JSON, keys in field order.
struct WalkMetricsReply {
  std::uint32_t percent = 0;
  std::uint64_t total_files = 0;
  std::uint64_t indexed_files = 0;
  friend bool operator==(const WalkMetricsReply&, const WalkMetricsReply&) = default;
};

// {"percent":100,"total_files":5,"indexed_files":5}
std::string walk_metrics_reply_json(const WalkMetricsReply& reply);

// Where read_walk_metrics learns how many documents the index holds.
class DocumentCountSource {
 public:
  virtual ~DocumentCountSource() = default;
  virtual std::uint64_t index_document_count() const = 0;
};

// The progress record. Copies share their counters (each counter is a shared
// handle to a separately locked value).
class WalkMetrics {
 public:
  using Counter32 = tessera::core::PoisonLock<std::uint32_t>;
  using Counter64 = tessera::core::PoisonLock<std::uint64_t>;

  // Zero progress; nothing is read or written.
  WalkMetrics();
  WalkMetrics(std::string progress_path, const utils::LocalClock& clock);

  // Builds the record for `progress_path`: restores the file when it is readable
  // and young enough, otherwise starts from zero (deleting a file that is too
  // old or dated in the future).
  static WalkMetrics load(std::string progress_path, const utils::LocalClock& clock = utils::system_local_clock());

  // Adds `n` to indexed_files and rewrites the progress file (a failed write is
  // logged; the count stays advanced).
  void save_walk_progress(std::uint64_t n);
  // percent := 0, indexed_files := 0, and the file is deleted.
  void reset_walk_progress();
  // percent := 100, and the file says so (with the count).
  void mark_walk_complete();
  // Removes the progress file if there is one (a failed removal is logged).
  void delete_progress_file() const;

  // The reply for an index holding `document_count` documents; remembers a
  // non-zero count in total_files.
  WalkMetricsReply reply(std::uint64_t document_count) const;

  const std::string& progress_path() const noexcept { return progress_path_; }
  std::uint32_t percent() const;
  std::uint64_t indexed_files() const;
  std::uint64_t total_files() const;

 private:
  // Writes the file from the counters, stamped now (a failed write is logged);
  // `durable`: replaced atomically and flushed, for the record of a finished
  // crawl, which later processes rely on. The saves of a running crawl are hints.
  void write_progress_file(bool durable) const;

  std::string progress_path_;
  const utils::LocalClock* clock_;
  std::shared_ptr<Counter32> percent_;
  std::shared_ptr<Counter64> indexed_files_;
  std::shared_ptr<Counter64> total_files_;
};

// app_data_dir() + "/troviacachedata/walk_progress.json".
std::string default_progress_path();

// The one WalkMetrics behind its readers-writer lock, loaded on first use from
// any thread, exactly once.
class LazyWalkMetrics {
 public:
  using Lock = tessera::core::PoisonLock<WalkMetrics>;

  // The file is default_progress_path(), resolved at first use.
  LazyWalkMetrics() = default;
  LazyWalkMetrics(std::string progress_path, const utils::LocalClock& clock)
      : path_(std::move(progress_path)), clock_(&clock) {}

  // Shared / exclusive access; a poisoned lock stops the program.
  Lock::ReadGuard read();
  Lock::Guard write();

 private:
  void ensure_loaded();
  std::once_flag once_;
  std::string path_;
  const utils::LocalClock* clock_ = nullptr;
  Lock lock_;
};

// The process-wide progress, never destroyed.
extern LazyWalkMetrics& WALK_METRICS;

// Builds a WalkMetrics from the default progress file (what the first use of
// WALK_METRICS runs).
WalkMetrics load_walk_metrics();

// The reply of the progress command, from `metrics` (WALK_METRICS by default) and
// the index's document count.
WalkMetricsReply read_walk_metrics(LazyWalkMetrics& metrics, const DocumentCountSource& index);
WalkMetricsReply read_walk_metrics(const DocumentCountSource& index);

}  // namespace trovia::walk_metrics
