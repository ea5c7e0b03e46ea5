// The state store as the crawl and the indexing run use it: a failing read or
// write is a broken invariant and stops the program.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace trovia::walk_exec {

std::optional<std::string> state_get(std::string_view key);
void state_set(std::string_view key, std::string_view value);

// The sync mark of a drive, "walk:sync:" + root, in milliseconds since 1970: a
// moment before which every change below the root is in the committed index. A
// completed crawl of the drive sets it to when that crawl began; the watcher
// moves it on after its commits. Absent (or unreadable): nothing is known.
inline constexpr std::string_view kSyncMarkPrefix = "walk:sync:";
std::optional<std::chrono::system_clock::time_point> read_sync_mark(std::string_view root);
void write_sync_mark(std::string_view root, std::chrono::system_clock::time_point at);

}  // namespace trovia::walk_exec
