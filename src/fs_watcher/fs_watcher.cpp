/*
 * Keeps the index in step with a drive by following its change events. In watch_drive's loop,
 * DriveWatcher::take gathers events by path, flush compares those paths with the disk and rescans
 * folders whose changes were lost, and commit_if_due commits the result at intervals. A periodic
 * pass compares the folders that have no watch. SyncMark stores the time up to which changes are
 * accounted for, so times are taken before the work they stand for, and the watched side advances
 * only when the watcher is settled.
 */
#include "src/fs_watcher/fs_watcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "src/utils/paths.h"
#include "src/walk_exec/crawl.h"
#include "src/walk_exec/state_marks.h"
#include "tessera/core/check.h"
#include "tessera/log/log.h"

namespace trovia::fs_watcher {

using platform::ChangeEvent;

namespace {

// Whether something exists at `path` (a link counts, followed or not).
bool exists_now(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// lstat does not follow links, so a link to a folder is indexed as a plain entry and its target is
// not rescanned.
bool is_folder_now(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives for example: Event { path: Some("/a/b"), kinds: Ok(0x2) }.
std::string event_debug(const ChangeEvent& event) {
  std::string out = "Event { path: ";
  out += event.path ? "Some(\"" + *event.path + "\")" : "None";
  out += event.kinds ? fmt::format(", kinds: Ok({:#x})", *event.kinds)
                     : ", kinds: Err(\"" + event.kinds.error().message() + "\")";
  out += " }";
  return out;
}

// Drops the folders that lie below another of the list.
void keep_outermost(std::vector<std::string>& folders) {
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  std::vector<std::string> out;
  for (std::string& f : folders) {
    if (!out.empty()) {
      const std::string& top = out.back();
      // The character after the prefix must be a slash: with "/a/b" as top, "/a/b/c" is dropped
      // but "/a/bc" stays. A top that ends in a slash, such as "/", needs no such check.
      if (f.starts_with(top) && (top.ends_with('/') || (f.size() > top.size() && f[top.size()] == '/'))) continue;
    }
    out.push_back(std::move(f));
  }
  folders = std::move(out);
}

}  // namespace

// last_quiet_ starts at construction, so a rescan before the first flush looks back to that
// moment, less kRescanSlack.
DriveWatcher::DriveWatcher(std::string root, walk_exec::CrawlIndex& index)
    : root_(std::move(root)), index_(index), last_quiet_(std::chrono::system_clock::now()) {}

// Only records what has to be looked at; the index is not touched before flush.
void DriveWatcher::take(const ChangeEvent& event) {
  if (!event.kinds) {
    // Changes were lost: of one folder when the error names it, else of the drive.
    LOG_ERROR(kLogTarget, "broken event: {}", event_debug(event));
    rescans_.push_back(event.path ? *event.path : root_);
    return;
  }
  if (!event.path) {
    LOG_ERROR(kLogTarget, "broken event: {}", event_debug(event));
    return;
  }
  if ((*event.kinds & platform::kChangeRescan) != 0) {
    // The notifier lost changes below this path and asks for a comparison.
    rescans_.push_back(*event.path);
    return;
  }
  // Events of one path are merged: a create and then a change of "/a/x" leave one entry in order_,
  // at its first position, with both bits set in kinds_.
  auto [it, fresh] = kinds_.try_emplace(*event.path, 0);
  it->second |= *event.kinds;
  if (fresh) order_.push_back(*event.path);
}

// The disk decides, not the event: a file created and deleted again before the flush is handled as
// deleted. `kinds` matters only for rescanning folders. Returns false when the scope leaves the
// path alone.
bool DriveWatcher::reconcile(const reconcile::Scope& scope, const std::string& path, std::uint32_t kinds) {
  if (scope.left_alone(path)) return false;
  if (!exists_now(path)) {
    index_.delete_document_by_path(path);
    // The path may have been a folder, which can no longer be asked of the disk, so sweep later
    // looks for documents below it.
    gone_.push_back(path);
    return true;
  }
  const bool folder = is_folder_now(path);
  std::string name = utils::path_file_name(path);
  std::string ext(utils::path_extension(name));
  index_.add_document_with_content(name, path, folder, ext);
  // A new or renamed folder may already hold files that sent no events of their own. flush handles
  // rescans_ after its loop over the paths, so this entry is served in the same flush.
  if (folder && (kinds & (platform::kChangeCreate | platform::kChangeRename)) != 0) rescans_.push_back(path);
  return true;
}

bool DriveWatcher::flush() {
  if (order_.empty() && rescans_.empty()) return false;
  const reconcile::Scope scope = reconcile::Scope::from_settings(root_);
  bool changed = false;
  // The lists are emptied before the work, so whatever reconcile adds to rescans_ and gone_ is
  // kept apart from what is being handled.
  std::vector<std::string> order = std::exchange(order_, {});
  auto kinds = std::exchange(kinds_, {});
  for (const std::string& path : order) changed |= reconcile(scope, path, kinds[path]);
  if (!rescans_.empty()) {
    std::vector<std::string> folders = std::exchange(rescans_, {});
    keep_outermost(folders);
    for (const std::string& folder : folders) rescan(scope, folder, last_quiet_ - kRescanSlack);
    changed = true;
  }
  if (!gone_.empty()) sweep();
  // Set last, because the rescans above must look back to the end of the previous flush.
  last_quiet_ = std::chrono::system_clock::now();
  dirty_ |= changed;
  return changed;
}

void DriveWatcher::sweep() {
  std::vector<std::string> gone = std::exchange(gone_, {});
  keep_outermost(gone);
  // The documents below a gone folder may still be uncommitted.
  index_.commit_index();
  last_commit_ = std::chrono::steady_clock::now();
  // Each path is checked again, since something may have been created there anew; its document
  // then stays.
  for (const std::string& folder : gone)
    for (const std::string& path : index_.indexed_paths_below(folder))
      if (!exists_now(path)) index_.delete_document_by_path(path);
  dirty_ = true;
}

void DriveWatcher::rescan(const std::string& folder) {
  rescan(reconcile::Scope::from_settings(root_), folder, last_quiet_ - kRescanSlack);
  dirty_ = true;
}

void DriveWatcher::rescan(const reconcile::Scope& scope, const std::string& folder,
                          std::chrono::system_clock::time_point changed_since) {
  LOG_INFO(kLogTarget, "rescan {}", folder);
  // dirty_ stays set after this commit, so commit_if_due still commits what the comparison
  // changes.
  if (dirty_) index_.commit_index();
  reconcile::PassCounts counts = reconcile::reconcile_subtree(index_, scope, folder, changed_since);
  LOG_INFO(kLogTarget, "rescan {}: {} added, {} deleted", folder, counts.added, counts.deleted);
}

// When the interval has not passed, dirty_ stays set and a later call commits. The steady clock
// keeps the interval right when the system time is changed.
void DriveWatcher::commit_if_due(bool force) {
  if (!dirty_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_commit_ < kCommitInterval) return;
  index_.commit_index();
  last_commit_ = now;
  dirty_ = false;
}

namespace {

using SystemClock = std::chrono::system_clock;

// The drive's sync mark as the watcher moves it: no later than the start of its
// last flush that left nothing uncommitted, nor than the start of the last pass
// over the folders without a watch.
class SyncMark {
 public:
  explicit SyncMark(std::string root) : root_(std::move(root)) {}

  // Starts moving the mark once a pass covered what happened before `watched`.
  void begin(SystemClock::time_point watched, SystemClock::time_point unwatched) {
    known_ = true;
    watched_ = watched;
    unwatched_ = unwatched;
  }
  void watched_until(SystemClock::time_point t) { watched_ = std::max(watched_, t); }
  void unwatched_until(SystemClock::time_point t) { unwatched_ = std::max(unwatched_, t); }
  // Every folder has a watch: only the watched side counts.
  void all_watched() { unwatched_ = SystemClock::time_point::max(); }

  void write(bool force = false) {
    // Until begin is called nothing is written, so a skipped or interrupted catch-up leaves the
    // stored mark as it was.
    if (!known_) return;
    // The earlier side counts: watched until 12:00:30 and unwatched until 12:00:10 give a mark of
    // 12:00:10. `force` skips the waiting time, but the mark still never moves back.
    const SystemClock::time_point mark = std::min(watched_, unwatched_);
    if (mark <= written_ || (!force && mark - written_ < kSyncMarkEvery)) return;
    walk_exec::write_sync_mark(root_, mark);
    written_ = mark;
  }

 private:
  std::string root_;
  bool known_ = false;
  SystemClock::time_point watched_{}, unwatched_{}, written_{};
};

}  // namespace

platform::NotifierOptions drive_notifier_options(const std::string& root) {
  platform::NotifierOptions options;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') options.preferred.push_back(home);
  // `root` is captured by value because the function outlives this call. The cache name is looked
  // for anywhere in the path, so folders below the cache folder are skipped too.
  options.skip = [root](std::string_view folder) {
    return folder.find(utils::kCacheDirName) != std::string_view::npos || walk_exec::has_hidden_component(root, folder);
  };
  return options;
}

void watch_drive(const std::string& root, walk_exec::CrawlIndex& index, std::stop_token stop, WatchOptions options) {
  auto [sender, events] = tessera::core::bounded_channel<ChangeEvent>(platform::kChangeChannelCapacity);
  auto notifier = platform::create_change_notifier(std::move(sender), options.notifier);
  TESSERA_CHECK(notifier.has_value(),
                "cannot create the change notifier: " + (notifier ? std::string() : notifier.error().message()));
  // Taken before the watches are placed, so the mark cannot claim changes made while that was
  // going on.
  const SystemClock::time_point watch_began = SystemClock::now();
  if (auto watching = (*notifier)->watch(root); !watching) {
    LOG_ERROR(kLogTarget, "Some({})", watching.error().message());
    LOG_ERROR(kLogTarget, "watch {} err ", root);
    return;
  }
  LOG_INFO(kLogTarget, "fs watcher started");
  const std::size_t unwatched_count = (*notifier)->unwatched().size();
  if (unwatched_count > 0)
    LOG_INFO(kLogTarget, "{} folders without a watch, looked at every {}s", unwatched_count,
             std::chrono::duration_cast<std::chrono::seconds>(options.pass_interval).count());
  DriveWatcher watcher(root, index);
  SyncMark sync(root);
  SystemClock::time_point last_pass = watch_began;
  if (options.catch_up) {
    if (auto since = reconcile::catch_up_since(root)) {
      // Taken before the comparison starts, so changes made during it fall to the next pass.
      last_pass = SystemClock::now();
      reconcile::reconcile_drive(index, reconcile::Scope::from_settings(root), *since - reconcile::kSyncSlack, stop);
      // A stopped comparison has covered only part of the drive, so the mark must not start
      // moving.
      if (!stop.stop_requested()) {
        sync.begin(watch_began, last_pass);
        if (unwatched_count == 0) sync.all_watched();
      }
    }
  }
  constexpr std::chrono::milliseconds kTick{50};
  // A steady stream of events is still handled at this pace.
  constexpr std::chrono::milliseconds kLongestHold{250};
  auto last_flush = std::chrono::steady_clock::now();
  auto next_pass = std::chrono::steady_clock::now() + options.pass_interval;
  auto flush = [&] {
    // Events arriving during the flush are not handled by it, so the mark may reach only its
    // start.
    const SystemClock::time_point began = SystemClock::now();
    watcher.flush();
    watcher.commit_if_due();
    last_flush = std::chrono::steady_clock::now();
    if (watcher.settled()) {
      sync.watched_until(began);
      sync.write();
    }
  };
  // The folders without a watch, and those that just got one (their changes
  // before the watch was placed are not known yet).
  auto pass = [&] {
    next_pass = std::chrono::steady_clock::now() + options.pass_interval;
    std::vector<std::string> folders = (*notifier)->rebalance();
    std::vector<std::string> unwatched = (*notifier)->unwatched();
    if (folders.empty() && unwatched.empty()) {
      sync.all_watched();
      return;
    }
    folders.insert(folders.end(), unwatched.begin(), unwatched.end());
    const SystemClock::time_point began = SystemClock::now();
    // Gathered changes are applied and committed first, so that the comparison starts from an
    // index that holds them.
    watcher.flush();
    watcher.commit_if_due(true);
    reconcile::PassCounts counts = reconcile::reconcile_folders(index, reconcile::Scope::from_settings(root), folders,
                                                                last_pass - reconcile::kSyncSlack, stop);
    // Leaves last_pass and the mark alone, because some folders were not compared.
    if (counts.stopped) return;
    if (counts.added + counts.deleted > 0)
      LOG_INFO(kLogTarget, "pass over {} folders without a watch: {} added, {} deleted", folders.size(), counts.added,
               counts.deleted);
    last_pass = began;
    if (unwatched.empty()) sync.all_watched();
    else sync.unwatched_until(began);
  };
  while (!stop.stop_requested()) {
    if (std::chrono::steady_clock::now() >= next_pass) pass();
    auto event = events.recv_for(kTick);
    if (!event) {
      if (events.disconnected()) {
        // No sender is left: every further receive would fail at once.
        LOG_ERROR(kLogTarget, "watch error: RecvError");
        break;
      }
      flush();
      continue;
    }
    watcher.take(*event);
    // Takes what is already waiting without blocking, up to kFlushLimit pending entries, so a
    // burst is merged into one flush.
    while (watcher.pending() < kFlushLimit)
      if (auto more = events.try_recv()) watcher.take(*more);
      else break;
    // With an event every 10 ms the 50 ms wait never runs out, so the quiet-time flush never
    // comes; this one then runs once 250 ms have passed since the last.
    if (watcher.pending() >= kFlushLimit || std::chrono::steady_clock::now() - last_flush >= kLongestHold) flush();
  }
  watcher.flush();
  watcher.commit_if_due(true);
  // Stores the mark reached by earlier flushes without waiting for kSyncMarkEvery; the last flush
  // does not raise it.
  if (watcher.settled()) sync.write(true);
}

// An empty stop token never asks for a stop, so this call returns only when the watch cannot be
// placed or the event channel is disconnected.
void watch_drive(const std::string& root, walk_exec::CrawlIndex& index) {
  watch_drive(root, index, {}, WatchOptions{.notifier = drive_notifier_options(root)});
}

void watch_drive(const std::string& root) { watch_drive(root, walk_exec::store_index()); }

}  // namespace trovia::fs_watcher
