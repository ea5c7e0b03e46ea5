// What the crawl, the walk, the content thread and the watcher leave out of the
// index, decided the same way everywhere:
//   - the program's own application-data folder and everything below it (the
//     index, the queue, the state store, the log and the settings);
//   - every path that the settings' exclusion list excludes (exclude_glob_set:
//     the plain-path prefix rule and the globs of src/user_setting/exclude.h).
// Hidden entries (a name beginning with "." below the crawled root) are left out
// by the crawl only; `has_hidden_component` tells them.
//
// Concurrency: an object is a snapshot of the settings, read-only after it is
// made; the walk's worker threads share one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trovia::walk_exec {

class CrawlExclusion {
 public:
  CrawlExclusion(std::vector<std::string> entries, std::string own_folder);
  // The exclusion list of USER_SETTING (read under its read lock) and
  // app_data_dir().
  static CrawlExclusion from_settings();

  // Whether `path` ("/" or "\" separated) is left out.
  bool excluded(std::string_view path) const;
  // Whether `path` lies in the program's own folder.
  bool in_own_folder(std::string_view path) const;

  const std::vector<std::string>& entries() const noexcept { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::string own_folder_;  // "/" separated, no trailing "/"
};

// `path` with every "\\" turned into "/".
std::string forward_slashes(std::string_view path);

// Whether some component of `path` below `root` begins with ".".
bool has_hidden_component(std::string_view root, std::string_view path);

}  // namespace trovia::walk_exec
