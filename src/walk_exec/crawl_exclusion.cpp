/*
 * Decides by path what stays out of the index and whether a file is queued for its text. The
 * settings sit in an immutable snapshot behind state_, which copies of the object share. Lookups
 * fetch the snapshot through current(), which may first refresh it from the settings. The
 * own-folder test uses only a prefix fixed at construction and runs before the list is consulted.
 */
#include "src/walk_exec/crawl_exclusion.h"

#include <utility>

#include "src/idx_store/content_extraction/read_file_content.h"
#include "src/user_setting/exclude.h"
#include "src/user_setting/user_setting.h"
#include "src/utils/paths.h"

namespace trovia::walk_exec {

std::string forward_slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

namespace {

struct SettingsRead {
  std::vector<std::string> entries;
  bool index_file_content = true;
};

SettingsRead read_settings() {
  auto setting = user_setting::USER_SETTING.read();
  return {setting->exclude_index_path, setting->index_file_content};
}

}  // namespace

CrawlExclusion::CrawlExclusion(std::vector<std::string> entries, std::string own_folder, bool index_file_content)
    : state_(std::make_shared<Followed>()), own_folder_(forward_slashes(own_folder)) {
  state_->list = std::make_shared<const Settings>(user_setting::exclude_matcher(entries), index_file_content);
  while (own_folder_.size() > 1 && own_folder_.ends_with('/')) own_folder_.pop_back();
}

CrawlExclusion CrawlExclusion::from_settings(std::chrono::milliseconds follow_interval) {
  SettingsRead read = read_settings();
  CrawlExclusion exclusion(std::move(read.entries), utils::app_data_dir(), read.index_file_content);
  exclusion.state_->interval = follow_interval;
  // The settings were read just above, so the first refresh is due one full interval from now.
  exclusion.state_->next_read = (std::chrono::steady_clock::now() + follow_interval).time_since_epoch().count();
  return exclusion;
}

CrawlExclusion::List CrawlExclusion::current() const {
  Followed& f = *state_;
  if (f.interval.count() > 0) {
    const auto now = std::chrono::steady_clock::now();
    // One thread reads the settings when they are due; the others go on with the
    // list they have.
    if (now.time_since_epoch().count() >= f.next_read.load(std::memory_order_relaxed)) {
      std::unique_lock lock(f.reading, std::try_to_lock);
      // Another thread may have refreshed between the first test and taking the lock. It then
      // moved next_read past this thread's older `now`, and the second test skips a repeated read.
      if (lock && now.time_since_epoch().count() >= f.next_read.load(std::memory_order_relaxed)) {
        SettingsRead read = read_settings();
        // Only the holder of `reading` replaces the list, so reading it here needs no lock.
        if (read.entries != f.list->matcher->entries() || read.index_file_content != f.list->index_file_content) {
          List fresh = std::make_shared<const Settings>(user_setting::exclude_matcher(read.entries),
                                                        read.index_file_content);
          // The matcher is built before this lock is taken, so other threads wait only for the
          // pointer swap, not for the compilation.
          std::lock_guard replacing(f.list_lock);
          f.list = std::move(fresh);
        }
        // The deadline moves even when nothing changed; otherwise every later call would read the
        // settings again.
        f.next_read.store((std::chrono::steady_clock::now() + f.interval).time_since_epoch().count(),
                          std::memory_order_relaxed);
      }
    }
  }
  std::lock_guard taking(f.list_lock);
  // The caller gets its own reference, so its snapshot stays valid if another thread replaces the
  // list meanwhile.
  return f.list;
}

bool CrawlExclusion::in_own_folder(std::string_view path) const {
  const std::size_t n = own_folder_.size();
  if (n == 0 || path.size() < n) return false;
  auto slash = [](char c) { return c == '\\' ? '/' : c; };
  for (std::size_t i = 0; i < n; ++i)
    if (slash(path[i]) != own_folder_[i]) return false;
  // The match must end at a component boundary: "/data/app" covers "/data/app/log" but not
  // "/data/apple".
  return path.size() == n || slash(path[n]) == '/';
}

bool CrawlExclusion::excluded(std::string_view path) const {
  if (in_own_folder(path)) return true;
  return current()->matcher->excluded(path);
}

bool CrawlExclusion::queues_content(std::string_view ext, std::string_view path) const {
  if (!idx_store::content_extraction::is_readable_kind(ext, path)) return false;
  if (current()->index_file_content) return true;
  state_->content_skipped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

bool has_hidden_component(std::string_view root, std::string_view path) {
  if (!path.starts_with(root)) return false;
  std::string_view rest = path.substr(root.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // At i == 0 a component starts only if the root ends in a separator. With root "/home",
    // "/home.old" leaves ".old" and is not hidden, while "/home/.git" leaves "/.git" and is found
    // at i == 1.
    bool starts_component = i == 0 ? !root.empty() && (root.back() == '/' || root.back() == '\\')
                                   : rest[i - 1] == '/' || rest[i - 1] == '\\';
    if (starts_component && rest[i] == '.') return true;
  }
  return false;
}

}  // namespace trovia::walk_exec
