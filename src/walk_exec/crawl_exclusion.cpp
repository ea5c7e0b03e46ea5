#include "src/walk_exec/crawl_exclusion.h"

#include <utility>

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

std::vector<std::string> settings_entries() {
  auto setting = user_setting::USER_SETTING.read();
  return setting->exclude_index_path;
}

}  // namespace

CrawlExclusion::CrawlExclusion(std::vector<std::string> entries, std::string own_folder)
    : state_(std::make_shared<Followed>()), own_folder_(forward_slashes(own_folder)) {
  state_->list = std::make_shared<const std::vector<std::string>>(std::move(entries));
  while (own_folder_.size() > 1 && own_folder_.ends_with('/')) own_folder_.pop_back();
}

CrawlExclusion CrawlExclusion::from_settings(std::chrono::milliseconds follow_interval) {
  CrawlExclusion exclusion(settings_entries(), utils::app_data_dir());
  exclusion.state_->interval = follow_interval;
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
      if (lock && now.time_since_epoch().count() >= f.next_read.load(std::memory_order_relaxed)) {
        std::vector<std::string> entries = settings_entries();
        // Only the holder of `reading` replaces the list, so reading it here needs no lock.
        if (entries != *f.list) {
          List fresh = std::make_shared<const std::vector<std::string>>(std::move(entries));
          std::lock_guard replacing(f.list_lock);
          f.list = std::move(fresh);
        }
        f.next_read.store((std::chrono::steady_clock::now() + f.interval).time_since_epoch().count(),
                          std::memory_order_relaxed);
      }
    }
  }
  std::lock_guard taking(f.list_lock);
  return f.list;
}

bool CrawlExclusion::in_own_folder(std::string_view path) const {
  if (own_folder_.empty()) return false;
  std::string p = forward_slashes(path);
  return p.starts_with(own_folder_) && (p.size() == own_folder_.size() || p[own_folder_.size()] == '/');
}

bool CrawlExclusion::excluded(std::string_view path) const {
  if (in_own_folder(path)) return true;
  const List list = current();
  return user_setting::exclude_glob_set(*list, path);
}

bool has_hidden_component(std::string_view root, std::string_view path) {
  if (!path.starts_with(root)) return false;
  std::string_view rest = path.substr(root.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    bool starts_component = i == 0 ? !root.empty() && (root.back() == '/' || root.back() == '\\')
                                   : rest[i - 1] == '/' || rest[i - 1] == '\\';
    if (starts_component && rest[i] == '.') return true;
  }
  return false;
}

}  // namespace trovia::walk_exec
