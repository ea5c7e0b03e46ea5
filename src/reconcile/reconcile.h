// Bringing the index of one drive up to date with the disk without a crawl.
//
// A pass is given a moment `since` before which the index is known to be
// current (the drive's sync mark, src/walk_exec/state_marks.h, less
// kSyncSlack) and a list of folders. For each folder:
//   - gone (or no longer a folder): its document and every document below it
//     are deleted;
//   - changed (its modification or status-change time is not before `since`:
//     an entry was made, deleted or renamed in it): its listing is compared with
//     its indexed children. Entries missing from the index are added, a new
//     folder with everything below it; children gone are deleted with
//     everything indexed below them; files are re-read when their own times
//     are not before `since`;
//   - unchanged: it still holds the same entries, and only its indexed files
//     whose own times are not before `since` are re-read (a file written in
//     place leaves its folder's time alone).
// Only folders are listed, and only those that changed; the other files are
// looked at one by one (their times), never read unless they changed.
//
// What the index leaves out is left out here too (Scope): the program's own
// folder and the cache folder's name, the exclusion list, hidden entries below
// the drive root. An indexed child that is now left out is deleted.
//
// Every pass ends with a commit. Concurrency: the functions run on the calling
// thread (the drive's watcher thread), which must be the only one writing this
// drive's paths meanwhile; the index store takes its own locks.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "src/walk_exec/crawl_exclusion.h"
#include "src/walk_exec/crawl_index.h"

namespace trovia::reconcile {

inline constexpr std::string_view kLogTarget = "trovia::walk_exec";
// Subtracted from a sync mark: the time stamps of file systems are coarse (whole
// seconds on some) and the watcher's events trail their changes.
inline constexpr std::chrono::seconds kSyncSlack{2};

// What the index of one drive leaves out.
class Scope {
 public:
  Scope(std::string root, walk_exec::CrawlExclusion exclusion);
  // The root and the exclusion list of the settings.
  static Scope from_settings(std::string root);

  bool left_alone(std::string_view path) const;
  bool is_drive_root(std::string_view path) const;
  const std::string& root() const noexcept { return root_; }
  const walk_exec::CrawlExclusion& exclusion() const noexcept { return exclusion_; }

 private:
  std::string root_;
  walk_exec::CrawlExclusion exclusion_;
};

struct PassCounts {
  std::size_t folders = 0;  // folders looked at
  std::size_t changed = 0;  // of them, listed because they changed
  std::size_t added = 0;    // documents added or re-read
  std::size_t deleted = 0;  // paths deleted
  bool stopped = false;
};

// The pass over `folders` (see above), those below the drive's root.
PassCounts reconcile_folders(walk_exec::CrawlIndex& index, const Scope& scope, std::vector<std::string> folders,
                             std::chrono::system_clock::time_point since, std::stop_token stop = {});

// The pass over the root and every indexed folder below it: the catch-up of a
// program start. Logs "reconcile {root}: ..." with its counts when done.
PassCounts reconcile_drive(walk_exec::CrawlIndex& index, const Scope& scope,
                           std::chrono::system_clock::time_point since, std::stop_token stop = {});

// Walks `folder` whole and compares it with the index, for when the changes
// below it are not known at all (a folder moved in, events lost): entries
// missing from the index and files changed since `changed_since` are added;
// documents of paths that are gone or left out are deleted. Does not commit.
PassCounts reconcile_subtree(walk_exec::CrawlIndex& index, const Scope& scope, const std::string& folder,
                             std::chrono::system_clock::time_point changed_since);

// Where the catch-up of `root` starts: its sync mark, or for an index made
// before there were sync marks, when the last crawl returned ("last_index_ts");
// nullopt when neither is known (a crawl is then due anyway).
std::optional<std::chrono::system_clock::time_point> catch_up_since(std::string_view root);

}  // namespace trovia::reconcile
