// The indexing run of a program start, and the full reindex.
//
// run_indexing (once per process, on its own thread):
//   0. opens the index store first (damage found there records a reindex
//      request), installs the repair of damage found later (a reindex on a
//      thread of its own) and opens the content queue;
//   1. clears the cache data when the state store holds "reindex", or a
//      "version" other than "0.6.1" (or none), and reopens the index;
//   2. crawls when a crawl is due: "last_index_ts" absent, unreadable or more
//      than 30 days (2 592 000 s) old or in the future; one that was done
//      before and has aged is a full crawl (every drive again, replacing its
//      documents and dropping those of files that are gone); otherwise crawls
//      only when a restored progress lies strictly between 0 and 100;
//      With no crawl, a content thread still drains what the queue holds.
//   3. records "last_index_ts", clears REINDEXING, reloads the reader, marks
//      the progress complete and starts one watcher thread per drive. Each
//      watcher first catches up with what changed since its drive's sync mark
//      (src/fs_watcher/fs_watcher.h), so a start without a crawl still finds
//      the changes made while the program was not running.
//
// The reindex request ("reindex" in the state store) lives from the first step
// of a reindex until its fresh crawl has run to its end, so that a reindex cut
// short at any step is finished by the next start: "1" (or any text) asks for
// the cleaning and the crawl, kReindexCleanedValue for the crawl alone, which
// then resumes like any interrupted crawl (drives marked done are skipped).
//
// reindex_with_events (the command and the tray item; blocks its caller):
//   stops the running crawl and its content thread (waits for them, up to ten
//   seconds), sends "reindex_started", clears the index folder and the state
//   store, reopens the index, replaces the content queue by an empty one, sends
//   "index_cleared" and hands the rebuild to a detached thread
//   (reindex_background), which crawls every drive and sends
//   "reindex_completed". The watchers keep running throughout.
//
// Concurrency: one crawl at a time (src/walk_exec/crawl_control.h): the rebuild
// begins its run before the stop request is lifted, so an old crawl that did not
// stop in time is superseded and stops at its next entry.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "src/indexing/events.h"
#include "src/utils/local_time.h"
#include "src/walk_exec/crawl.h"

namespace trovia::indexing {

inline constexpr std::string_view kLogTarget = "trovia::indexing";
inline constexpr std::string_view kCacheVersion = "0.6.1";
inline constexpr std::uint64_t kCrawlAgeLimitSeconds = 2'592'000;
// The value of the reindex request ("reindex") once its cleaning is done and
// only the fresh crawl is left; any other value asks for the cleaning as well.
inline constexpr std::string_view kReindexCleanedValue = "cleaned";

struct IndexingOptions {
  // store_index() when null.
  walk_exec::CrawlIndex* index = nullptr;
  // The system clock when null; its now() decides whether a crawl is due and
  // is what "last_index_ts" records.
  const utils::LocalClock* clock = nullptr;
  walk_exec::CrawlOptions crawl;
  bool start_watchers = true;
  // The waits of the cleaning and of the stop.
  std::chrono::milliseconds clean_commit_pause{200};
  std::chrono::milliseconds clean_deleted_pause{300};
  std::chrono::milliseconds clean_retry_pause{500};
  std::chrono::milliseconds stop_wait_cycle{1'000};
  int stop_wait_cycles = 10;
};

void run_indexing(const IndexingOptions& options = {});

void reindex_with_events(std::shared_ptr<EventEmitter> events, const IndexingOptions& options = {});

// The rebuild thread's body: `run` was begun by reindex_with_events.
void reindex_background(std::shared_ptr<EventEmitter> events, walk_exec::CrawlRun run,
                        const IndexingOptions& options = {});

// Empties the index folder (three attempts; its lock files stay) while no writer
// exists, reopens the empty index, replaces the state store's keys by "version"
// (and, with `keep_request`, the reindex request) in one transaction and resets
// the progress.
void clean_index_dir(const IndexingOptions& options = {}, bool keep_request = false);

// Whether a crawl is due by "last_index_ts" (absent or unreadable: due).
bool crawl_due(const std::optional<std::string>& last_index_ts, std::uint64_t now_seconds);

}  // namespace trovia::indexing
