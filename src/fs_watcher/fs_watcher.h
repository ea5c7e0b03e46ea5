// The file-system watcher of one drive: keeps the index equal to the tree while
// the program runs.
//
// Events of the change notifier (src/platform/change_notifier.h) are gathered
// while they arrive and handled once the notifier is quiet (or after a burst of
// kFlushLimit paths), each path once however many events it had. A path is
// then reconciled with what is on disk now, which makes the order of the events
// of different paths irrelevant:
//   - left alone: a path in the program's own folder (or holding the cache
//     folder's name), an excluded path (the exclusion list read at every
//     flush), a hidden one (a name beginning with "." below the drive root);
//   - the path exists: its document is replaced by one with its contents; a
//     folder that was created or moved in is rescanned, since a move brings its
//     children without an event of their own;
//   - the path is gone: its document is deleted, and so are the documents of
//     every path below it that is gone too (a folder moved away or deleted).
// When changes were lost (the notifier sends a rescan event after its queue
// overflowed, or an error for folders it could not watch) the subtree concerned is
// rescanned against the index: entries missing from the index, and files
// changed since shortly before the last quiet moment, are added; documents of
// paths that are gone are deleted.
// The watcher commits at most once a second after a change, so that searches
// see changes within about a second.
//
// Changes the watches do not see are found by passes over folder times
// (src/reconcile/reconcile.h):
//   - at the start, once the watches are in place, a catch-up pass from the
//     drive's sync mark finds what changed while the program was not running
//     (or was seen but not committed when it ended);
//   - every `pass_interval` the notifier's budget is read again (watches are
//     added when some became free, or given back when other programs need
//     them) and the folders without a watch, with those that just got one,
//     are passed over for what changed since the previous pass.
// After each commit that leaves nothing pending, the sync mark moves on to the
// start of the flush (and no further than the last pass over the unwatched
// folders), at most every kSyncMarkEvery; a process killed at any moment thus
// leaves a mark before every change it had not committed.
//
// Concurrency: one watcher thread per drive, each handling its events in order;
// they share only the index store (its own locks) and the settings (read lock
// held only to copy the exclusion list).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/platform/change_notifier.h"
#include "src/reconcile/reconcile.h"
#include "src/walk_exec/crawl_exclusion.h"
#include "src/walk_exec/crawl_index.h"

namespace trovia::fs_watcher {

inline constexpr std::string_view kLogTarget = "trovia::fs_watcher";
// Paths gathered before a flush even while events keep coming.
inline constexpr std::size_t kFlushLimit = 4'096;
// The shortest time between two commits of the watcher.
inline constexpr std::chrono::milliseconds kCommitInterval{1'000};
// Files changed this long before the last quiet moment are re-read by a rescan.
inline constexpr std::chrono::seconds kRescanSlack{2};
// How often the folders without a watch are passed over.
inline constexpr std::chrono::minutes kUnwatchedPassInterval{5};
// The shortest time between two writes of the sync mark.
inline constexpr std::chrono::seconds kSyncMarkEvery{30};

// The handling of one drive's events, apart from the notifier that feeds it.
class DriveWatcher {
 public:
  DriveWatcher(std::string root, walk_exec::CrawlIndex& index);

  // Gathers one event.
  void take(const platform::ChangeEvent& event);
  // Handles what was gathered; true when the index changed.
  bool flush();
  // Commits when something changed and the last commit is old enough (or
  // `force`).
  void commit_if_due(bool force = false);
  // Rescans `folder` against the index (see above).
  void rescan(const std::string& folder);

  std::size_t pending() const noexcept { return order_.size(); }
  // Whether everything taken so far is committed.
  bool settled() const noexcept { return !dirty_ && order_.empty() && rescans_.empty() && gone_.empty(); }

 private:
  bool reconcile(const reconcile::Scope& scope, const std::string& path, std::uint32_t kinds);
  void sweep();
  void rescan(const reconcile::Scope& scope, const std::string& folder,
              std::chrono::system_clock::time_point changed_since);

  std::string root_;
  walk_exec::CrawlIndex& index_;
  std::vector<std::string> order_;
  std::unordered_map<std::string, std::uint32_t> kinds_;
  std::vector<std::string> rescans_;
  std::vector<std::string> gone_;  // paths found gone, whose subtrees are swept
  bool dirty_ = false;
  std::chrono::steady_clock::time_point last_commit_{};
  std::chrono::system_clock::time_point last_quiet_;
};

struct WatchOptions {
  platform::NotifierOptions notifier;
  std::chrono::milliseconds pass_interval = kUnwatchedPassInterval;
  // Run the catch-up pass from the drive's sync mark at the start.
  bool catch_up = true;
};

// The notifier's options for the drive `root`: the user's home watched first,
// and no watches on what the watcher leaves alone for good (hidden folders, the
// cache folder).
platform::NotifierOptions drive_notifier_options(const std::string& root);

// The thread body for one drive root: watches it recursively and feeds a
// DriveWatcher until the process ends (or `stop` is requested, or the notifier
// goes away). Returns at once, after the two Error lines, when the root cannot
// be watched.
void watch_drive(const std::string& root, walk_exec::CrawlIndex& index, std::stop_token stop,
                 WatchOptions options);
void watch_drive(const std::string& root, walk_exec::CrawlIndex& index);
void watch_drive(const std::string& root);

}  // namespace trovia::fs_watcher
