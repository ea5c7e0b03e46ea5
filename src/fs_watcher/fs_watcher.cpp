#include "src/fs_watcher/fs_watcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "src/platform/file_metadata.h"
#include "src/platform/parallel_walk.h"
#include "src/utils/paths.h"
#include "src/walk_exec/crawl.h"
#include "tessera/core/check.h"
#include "tessera/log/log.h"

namespace trovia::fs_watcher {

using platform::ChangeEvent;
using walk_exec::CrawlExclusion;

namespace {

// Whether something exists at `path` (a link counts, followed or not).
bool exists_now(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_folder_now(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
      if (f.starts_with(top) && (top.ends_with('/') || (f.size() > top.size() && f[top.size()] == '/'))) continue;
    }
    out.push_back(std::move(f));
  }
  folders = std::move(out);
}

}  // namespace

DriveWatcher::DriveWatcher(std::string root, walk_exec::CrawlIndex& index)
    : root_(std::move(root)), index_(index), last_quiet_(std::chrono::system_clock::now()) {}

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
  auto [it, fresh] = kinds_.try_emplace(*event.path, 0);
  it->second |= *event.kinds;
  if (fresh) order_.push_back(*event.path);
}

bool DriveWatcher::is_drive_root(std::string_view path) const {
  auto trimmed = [](std::string_view p) {
    while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
    return p;
  };
  return trimmed(path) == trimmed(root_);
}

bool DriveWatcher::left_alone(const CrawlExclusion& exclusion, const std::string& path) const {
  return path.find(utils::kCacheDirName) != std::string::npos || exclusion.excluded(path) ||
         walk_exec::has_hidden_component(root_, path);
}

bool DriveWatcher::reconcile(const CrawlExclusion& exclusion, const std::string& path, std::uint32_t kinds) {
  if (left_alone(exclusion, path)) return false;
  if (!exists_now(path)) {
    index_.delete_document_by_path(path);
    gone_.push_back(path);
    return true;
  }
  const bool folder = is_folder_now(path);
  std::string name = utils::path_file_name(path);
  std::string ext(utils::path_extension(name));
  index_.add_document_with_content(name, path, folder, ext);
  if (folder && (kinds & (platform::kChangeCreate | platform::kChangeRename)) != 0) rescans_.push_back(path);
  return true;
}

bool DriveWatcher::flush() {
  if (order_.empty() && rescans_.empty()) return false;
  const CrawlExclusion exclusion = CrawlExclusion::from_settings();
  bool changed = false;
  std::vector<std::string> order = std::exchange(order_, {});
  auto kinds = std::exchange(kinds_, {});
  for (const std::string& path : order) changed |= reconcile(exclusion, path, kinds[path]);
  if (!rescans_.empty()) {
    std::vector<std::string> folders = std::exchange(rescans_, {});
    keep_outermost(folders);
    for (const std::string& folder : folders) rescan(exclusion, folder, last_quiet_ - kRescanSlack);
    changed = true;
  }
  if (!gone_.empty()) sweep(exclusion);
  last_quiet_ = std::chrono::system_clock::now();
  dirty_ |= changed;
  return changed;
}

void DriveWatcher::sweep(const CrawlExclusion& exclusion) {
  (void)exclusion;
  std::vector<std::string> gone = std::exchange(gone_, {});
  keep_outermost(gone);
  // The documents below a gone folder may still be uncommitted.
  index_.commit_index();
  last_commit_ = std::chrono::steady_clock::now();
  for (const std::string& folder : gone)
    for (const std::string& path : index_.indexed_paths_below(folder))
      if (!exists_now(path)) index_.delete_document_by_path(path);
  dirty_ = true;
}

void DriveWatcher::rescan(const std::string& folder) {
  rescan(CrawlExclusion::from_settings(), folder, last_quiet_ - kRescanSlack);
  dirty_ = true;
}

void DriveWatcher::rescan(const CrawlExclusion& exclusion, const std::string& folder,
                          std::chrono::system_clock::time_point changed_since) {
  LOG_INFO(kLogTarget, "rescan {}", folder);
  if (dirty_) index_.commit_index();
  std::vector<std::string> indexed = index_.indexed_paths_below(folder);
  std::unordered_set<std::string> unseen(indexed.begin(), indexed.end());
  std::size_t added = 0;
  {
    platform::ParallelWalk walk(
        folder, platform::WalkOptions{.threads = 0,
                                      .skip_hidden = true,
                                      .process_read_dir = [&exclusion](const platform::WalkEntry& parent,
                                                                       std::vector<platform::WalkItem>& children) {
                                        if (!parent.path.empty()) walk_exec::filter_read_dir(exclusion, children);
                                      }});
    while (auto item = walk.next()) {
      if (!*item) continue;
      const platform::WalkEntry& e = **item;
      // The drive root itself gets no document.
      if (e.depth == 0 && is_drive_root(e.path)) continue;
      if (left_alone(exclusion, e.path)) continue;
      const bool known = unseen.erase(utils::normalize_drive_path(e.path)) > 0 || unseen.erase(e.path) > 0;
      bool changed = !known;
      if (known && !e.is_dir) {
        auto meta = platform::file_metadata(e.path);
        changed = meta && meta->modified >= changed_since;
      }
      if (!changed) continue;
      index_.add_document_with_content(e.name, e.path, e.is_dir, std::string(utils::path_extension(e.name)));
      ++added;
    }
  }
  std::size_t deleted = 0;
  for (const std::string& path : unseen) {
    if (exists_now(path) && !left_alone(exclusion, path)) continue;
    index_.delete_document_by_path(path);
    ++deleted;
  }
  LOG_INFO(kLogTarget, "rescan {}: {} added, {} deleted", folder, added, deleted);
}

void DriveWatcher::commit_if_due(bool force) {
  if (!dirty_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_commit_ < kCommitInterval) return;
  index_.commit_index();
  last_commit_ = now;
  dirty_ = false;
}

void watch_drive(const std::string& root, walk_exec::CrawlIndex& index, std::stop_token stop,
                 platform::NotifierOptions options) {
  auto [sender, events] = tessera::core::bounded_channel<ChangeEvent>(platform::kChangeChannelCapacity);
  auto notifier = platform::create_change_notifier(std::move(sender), options);
  TESSERA_CHECK(notifier.has_value(),
                "cannot create the change notifier: " + (notifier ? std::string() : notifier.error().message()));
  if (auto watching = (*notifier)->watch(root); !watching) {
    LOG_ERROR(kLogTarget, "Some({})", watching.error().message());
    LOG_ERROR(kLogTarget, "watch {} err ", root);
    return;
  }
  LOG_INFO(kLogTarget, "fs watcher started");
  DriveWatcher watcher(root, index);
  constexpr std::chrono::milliseconds kTick{50};
  // A steady stream of events is still handled at this pace.
  constexpr std::chrono::milliseconds kLongestHold{250};
  auto last_flush = std::chrono::steady_clock::now();
  auto flush = [&] {
    watcher.flush();
    watcher.commit_if_due();
    last_flush = std::chrono::steady_clock::now();
  };
  while (!stop.stop_requested()) {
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
    while (watcher.pending() < kFlushLimit)
      if (auto more = events.try_recv()) watcher.take(*more);
      else break;
    if (watcher.pending() >= kFlushLimit || std::chrono::steady_clock::now() - last_flush >= kLongestHold) flush();
  }
  watcher.flush();
  watcher.commit_if_due(true);
}

void watch_drive(const std::string& root) { watch_drive(root, walk_exec::store_index()); }

}  // namespace trovia::fs_watcher
