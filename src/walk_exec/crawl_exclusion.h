// What the crawl, the walk, the content thread and the watcher leave out of the
// index, decided the same way everywhere:
//   - the program's own application-data folder and everything below it (the
//     index, the queue, the state store, the log and the settings);
//   - every path that the settings' exclusion list excludes (exclude_glob_set:
//     the plain-path prefix rule and the globs of src/user_setting/exclude.h).
// Hidden entries (a name beginning with "." below the crawled root) are left out
// by the crawl only; `has_hidden_component` tells them.
//
// Concurrency: the walk's worker threads share one object. One made from the
// settings follows them while it lives: the list is read again from USER_SETTING
// (which follows preference.json) at most once per kFollowInterval, so that an
// entry added during a long crawl, here or by another process, applies to the
// rest of it. A copy shares the followed list.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace trovia::walk_exec {

class CrawlExclusion {
 public:
  static constexpr std::chrono::milliseconds kFollowInterval{1000};

  // A fixed list.
  CrawlExclusion(std::vector<std::string> entries, std::string own_folder);
  // The exclusion list of USER_SETTING (read under its read lock), followed,
  // and app_data_dir().
  static CrawlExclusion from_settings(std::chrono::milliseconds follow_interval = kFollowInterval);

  // Whether `path` ("/" or "\" separated) is left out.
  bool excluded(std::string_view path) const;
  // Whether `path` lies in the program's own folder.
  bool in_own_folder(std::string_view path) const;

  // The list in force now.
  std::vector<std::string> entries() const { return *current(); }

 private:
  using List = std::shared_ptr<const std::vector<std::string>>;
  struct Followed {
    std::chrono::milliseconds interval{0};  // 0: a fixed list
    std::atomic<std::chrono::steady_clock::rep> next_read{0};
    std::mutex reading;  // one reader of the settings at a time
    // A plain lock rather than std::atomic<List>: libstdc++ 12 guards that one with
    // lock bits of its own, which ThreadSanitizer does not see as a lock.
    std::mutex list_lock;
    List list;  // guarded by list_lock; replaced only by the holder of `reading`
  };
  List current() const;

  std::shared_ptr<Followed> state_;
  std::string own_folder_;  // "/" separated, no trailing "/"
};

// `path` with every "\\" turned into "/".
std::string forward_slashes(std::string_view path);

// Whether some component of `path` below `root` begins with ".".
bool has_hidden_component(std::string_view root, std::string_view path);

}  // namespace trovia::walk_exec
