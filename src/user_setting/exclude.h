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
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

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
bool exclude_glob_set(std::span<const std::string> entries, std::string_view path);

}  // namespace trovia::user_setting
