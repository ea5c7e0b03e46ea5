// What the crawl, the walk, the content thread and the watcher leave out of the
// index, decided the same way everywhere:
//   - the program's own application-data folder and everything below it (the
//     index, the queue, the state store, the log and the settings);
//   - every path that the settings' exclusion list excludes (exclude_glob_set:
//     the plain-path prefix rule and the globs of src/user_setting/exclude.h).
// Hidden entries (a name beginning with "." below the crawled root) are left out
// by the crawl only; `has_hidden_component` tells them.
//
// Beside the list it follows the setting `index_file_content`, which decides
// whether the crawl queues files for their contents at all (queues_content).
//
// Concurrency: the walk's worker threads share one object. One made from the
// settings follows them while it lives: the list is read again from USER_SETTING
// (which follows preference.json) at most once per kFollowInterval, so that an
// entry added during a long crawl, here or by another process, applies to the
// rest of it. A copy shares the followed list. The list is compiled once per
// change (user_setting::ExcludeMatcher), and the walker threads share it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "src/user_setting/exclude.h"

namespace trovia::walk_exec {

class CrawlExclusion {
 public:
  static constexpr std::chrono::milliseconds kFollowInterval{1000};

  // A fixed list and content setting.
  CrawlExclusion(std::vector<std::string> entries, std::string own_folder, bool index_file_content = true);
  // The exclusion list and `index_file_content` of USER_SETTING (read under its
  // read lock), followed, and app_data_dir().
  static CrawlExclusion from_settings(std::chrono::milliseconds follow_interval = kFollowInterval);

  // Whether `path` ("/" or "\" separated) is left out.
  bool excluded(std::string_view path) const;
  // Whether `path` lies in the program's own folder.
  bool in_own_folder(std::string_view path) const;
  // Whether the crawl queues a file it keeps, of extension `ext` and path
  // `path`, for its contents: content indexing is on now and the file is of a
  // kind whose text is read. The size limit is left to the reading, which
  // applies the limit in force then.
  bool queues_content(std::string_view ext, std::string_view path) const;
  // How many files of a readable kind queues_content turned away because
  // content indexing was off (counted by this object and its copies).
  std::uint64_t content_skipped() const { return state_->content_skipped.load(std::memory_order_relaxed); }

  // The list in force now.
  std::vector<std::string> entries() const { return current()->matcher->entries(); }

 private:
  struct Settings {
    std::shared_ptr<const user_setting::ExcludeMatcher> matcher;
    bool index_file_content = true;
  };
  using List = std::shared_ptr<const Settings>;
  struct Followed {
    std::chrono::milliseconds interval{0};  // 0: a fixed list
    std::atomic<std::chrono::steady_clock::rep> next_read{0};
    std::mutex reading;  // one reader of the settings at a time
    // A plain lock rather than std::atomic<List>: libstdc++ 12 guards that one with
    // lock bits of its own, which ThreadSanitizer does not see as a lock.
    std::mutex list_lock;
    List list;  // guarded by list_lock; replaced only by the holder of `reading`
    std::atomic<std::uint64_t> content_skipped{0};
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
