// The name crawl of the local drives and the thread that reads file contents.
//
//   walk_all_drives   the crawl entry: opens the content queue, runs index_drives
//                     and starts the content thread.
//   index_drives      every drive not yet marked done: the bulk volume read (on
//                     Linux the scan of src/platform/usn_volume.h), batches of
//                     500 name documents and 1 000 queued files, one commit, the
//                     mark "walk:stat:" + root when the document count grew; the
//                     directory walk (travel) when the volume cannot be read.
//   travel            one root through the parallel walker: batches of 100, a
//                     commit every 500, 1 000 queued files at a time.
//   process_content_queue / index_content_batch
//                     the content thread: batches of 1 000 from the queue, groups
//                     of 50 to the index, a commit at each batch end and after
//                     each group that ends 3 s or more after the last commit (the
//                     content of a file read shows in searches within about that,
//                     and the background commit's own interval); a batch's rows
//                     leave the queue only after its last commit.
//
// Marks in the state store, per drive root:
//   "walk:start:" + root   "1" once a crawl of the drive has begun;
//   "walk:stat:" + root    "1" once it ended with a grown index;
//   "walk:sync:" + root    when that crawl began (state_marks.h), from which
//                          the watcher's catch-up pass looks for changes.
// A drive with a start mark and no done mark (the process ended mid-crawl) is
// crawled again with every path's old documents deleted before its add, and so
// is every drive of a full crawl (`CrawlOptions::full`), so that each path ends
// with one document. A full crawl that completes a drive also deletes the
// documents of paths under it that no longer exist or are now excluded.
//
// Files lost with a damaged queue file (queued_files_lost(), queue_setup.h)
// make walk_all_drives crawl fully, after which the mark is cleared.
//
// What is left out: hidden entries (a name beginning with "." below the drive
// root), the program's own folder and what the exclusion list excludes
// (CrawlExclusion). An excluded folder is pruned: neither it nor anything below
// it gets a document or a queue row.
//
// Concurrency: walk_all_drives, index_drives and travel run on the calling
// thread, which holds the run's token; the content thread holds a share of it, so
// crawl_control().wait_idle() returns once both have ended. A run whose token is
// cancelled stops between two entries (flushing its pending batch), between
// drives and after each bulk read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/content_queue/content_queue.h"
#include "src/platform/parallel_walk.h"
#include "src/walk_exec/crawl_control.h"
#include "src/walk_exec/crawl_exclusion.h"
#include "src/walk_exec/crawl_index.h"

namespace trovia::walk_exec {

inline constexpr std::size_t kWalkNameBatch = 100;
inline constexpr std::uint64_t kWalkCommitEvery = 500;
inline constexpr std::size_t kContentQueueBatch = 1'000;
inline constexpr std::size_t kVolumeNameBatch = 500;
inline constexpr std::uint64_t kVolumeProgressEvery = 5'000;
inline constexpr std::uint64_t kContentTakeBatch = 1'000;
inline constexpr std::size_t kContentGroup = 50;
inline constexpr std::chrono::milliseconds kContentCommitInterval{3'000};
inline constexpr std::string_view kWalkMode = "快速模式";
inline constexpr std::string_view kDoneMarkPrefix = "walk:stat:";
inline constexpr std::string_view kStartMarkPrefix = "walk:start:";

struct CrawlOptions {
  // The drive roots; list_drives() when absent.
  std::optional<std::vector<std::string>> drives{};
  // Crawl every drive, marked or not, replacing what the index holds of it.
  bool full = false;
  // The content thread waits this long before its first batch, and this long
  // between two batches.
  std::chrono::milliseconds content_start_delay{5'000};
  std::chrono::milliseconds content_batch_pause{100};
};

// What one crawl shares with its parts.
struct CrawlContext {
  CrawlIndex& index;
  const CrawlRun& run;
  const CrawlExclusion& exclusion;
  // Delete each path's documents before its add.
  bool replace = false;
};

struct TravelCounts {
  std::int32_t count = 0;    // items taken from the walker, errors included
  std::uint64_t added = 0;   // name documents handed to the index
  bool stopped = false;
};

// Walks `root` and indexes what it finds (see above).
TravelCounts travel(const CrawlContext& context, const std::string& root);

// The walker's per-folder callback: removes the children that `exclusion`
// excludes, so that they are neither yielded nor read.
void filter_read_dir(const CrawlExclusion& exclusion, std::vector<platform::WalkItem>& children);

// The name crawl of every drive.
void index_drives(const CrawlContext& context, const CrawlOptions& options);

// The crawl entry: queue set-up, index_drives, then the content thread (started
// detached, holding a share of `run`). Returns without waiting for it.
void walk_all_drives(CrawlIndex& index, const CrawlRun& run, const CrawlOptions& options = {});

// Installs the process's content queue unless one is open (opening moves a
// damaged file aside, queue_setup.h).
void ensure_content_queue();

// Starts the content thread, detached, holding a share of `run`: it drains
// whatever the queue holds, rows left by an earlier process included.
void start_content_thread(CrawlIndex& index, const CrawlRun& run, const CrawlOptions& options = {});

// The content thread's body.
void process_content_queue(CrawlIndex& index, CrawlRun run, const CrawlOptions& options = {});

// Reads and indexes the contents of one taken batch: groups of 50, a commit
// after each group that ends `commit_interval` or more after the batch began or
// its last commit, and one at the end. Items that `exclusion` excludes, or that
// arrive after `run` was cancelled, are dropped (they keep their name-only
// document). Returns the number of items passed to the index.
std::size_t index_content_batch(CrawlIndex& index, std::vector<content_queue::ContentQueueItem> items,
                                const CrawlExclusion& exclusion, const CrawlRun* run = nullptr,
                                std::chrono::milliseconds commit_interval = kContentCommitInterval);

}  // namespace trovia::walk_exec
