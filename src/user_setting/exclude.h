// The exclusion list of the settings: adding and removing entries, and deciding
// whether a path is excluded.
//
// An entry is a path prefix and a glob at once. A path is excluded when it begins
// with an entry as stored, or matches the entry's glob:
//   "/x"    -> glob "x" (and the path less its leading slash is tried against the
//              glob of "x", i.e. "**/x")
//   "x/"    -> glob "**/x/**"   (everything below a folder named x)
//   "a**b"  -> glob as written  (an entry holding ** is a glob already)
//   "x"     -> glob "**/x"      (a file or folder named x anywhere)
// Globs are compiled once per entry text and shared by every thread.
//
// ExcludeMatcher compiles a whole list into one automaton (glob::GlobSet): a
// path is read once, whatever the number of entries, and gets the answer of
// trying the entries one by one in order (log lines included).
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/glob/glob.h"
#include "src/user_setting/user_setting.h"

namespace trovia::user_setting {

// The form in which an entry is stored: backslashes turned into slashes, then
// normalize_drive_path ("c:\temp" -> "C:/temp").
std::string normalize_exclude_entry(std::string_view entry);

// Appends the entry in its stored form (normalize_exclude_entry) and saves: true
// when added and saved. An entry that is not UTF-8, or empty after that, is
// refused (false): nothing is added or saved. A failed save is the error; the
// entry stays in the record. No duplicate check (the caller makes it).
[[nodiscard]] std::expected<bool, std::string> insert_exclude_entry(UserSetting& setting, std::string_view entry);
[[nodiscard]] std::expected<bool, std::string> insert_exclude_entry(UserSetting& setting, std::string_view entry,
                                                                    const std::string& file);

// Removes every entry equal to `entry` byte for byte, and saves.
[[nodiscard]] SaveResult remove_exclude_entry(UserSetting& setting, std::string_view entry);
[[nodiscard]] SaveResult remove_exclude_entry(UserSetting& setting, std::string_view entry, const std::string& file);

// The glob of one entry (rules above), or its compile error.
std::expected<glob::Glob, glob::GlobError> normalize_exclude_pattern(std::string_view entry);

// Whether `path` is excluded by the entries, tried in order. An entry whose glob
// does not compile logs "Invalid glob pattern: <entry>" at Warn on every call
// that reaches it; an entry that is empty or blank never excludes anything.
// The matcher of the last list a thread asked about is kept for its next call.
bool exclude_glob_set(std::span<const std::string> entries, std::string_view path);

// One exclusion list, compiled. Immutable once made: any number of threads may
// share one. Made through exclude_matcher, which keeps the lists last compiled.
class ExcludeMatcher {
 public:
  explicit ExcludeMatcher(std::vector<std::string> entries);

  // What exclude_glob_set(entries(), path) answers.
  bool excluded(std::string_view path) const;
  const std::vector<std::string>& entries() const noexcept { return entries_; }
  // Whether this is the matcher of exactly `entries`, in that order.
  bool is_of(std::span<const std::string> entries) const {
    return std::equal(entries.begin(), entries.end(), entries_.begin(), entries_.end());
  }

  // Patterns compiled together, and the entry each of them stands for.
  struct Group {
    glob::GlobSet set;
    std::vector<std::size_t> entries;
  };

 private:
  // The first entry that excludes `normalized` (a path as normalize_exclude_entry
  // gives it); entries_.size() for none.
  std::size_t first_excluding(std::string_view normalized) const;

  std::vector<std::string> entries_;
  // Every entry's prefix rule, its glob and, for an entry that begins with "/",
  // the glob of the rest tried after the path's own leading "/". One group, or
  // one per pattern when together they are too complex to compile.
  std::vector<Group> all_paths_;
  // The glob of the rest of such entries, tried on paths without a leading "/".
  std::vector<Group> unslashed_paths_;
  std::vector<std::size_t> invalid_;  // the entries whose glob does not compile, in order
};

// The matcher of `entries`: the few lists asked for last stay compiled
// (process-wide, under a lock), so that a crawl, a content batch or a watcher
// pass that starts from the settings compiles nothing.
std::shared_ptr<const ExcludeMatcher> exclude_matcher(std::span<const std::string> entries);

}  // namespace trovia::user_setting
