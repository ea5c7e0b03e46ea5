/*
 * Reads and writes state-store values for the crawl and keeps each drive's sync mark as decimal
 * milliseconds. The mark functions go through state_get() and state_set(), so a store failure
 * stops the program, while a malformed mark just reads as absent.
 */
#include "src/walk_exec/state_marks.h"

#include <charconv>

#include "src/kv_store/kv_store.h"
#include "tessera/core/check.h"

namespace trovia::walk_exec {

std::optional<std::string> state_get(std::string_view key) {
  auto value = kv_store::kv_store_get(key);
  // The conditional keeps error() from being called on a result that holds a value.
  TESSERA_CHECK(value.has_value(), "state store read failed: " + (value ? std::string() : value.error().message()));
  return std::move(*value);
}

void state_set(std::string_view key, std::string_view value) {
  auto done = kv_store::kv_store_set(key, value);
  TESSERA_CHECK(done.has_value(), "state store write failed: " + (done ? std::string() : done.error().message()));
}

std::optional<std::chrono::system_clock::time_point> read_sync_mark(std::string_view root) {
  std::optional<std::string> text = state_get(std::string(kSyncMarkPrefix) + std::string(root));
  if (!text || text->empty()) return std::nullopt;
  std::int64_t millis = 0;
  auto parsed = std::from_chars(text->data(), text->data() + text->size(), millis);
  // The whole text must be one non-negative number: "12x" stops early, "-5" is negative and an
  // overflow sets ec, so each gives nullopt.
  if (parsed.ec != std::errc{} || parsed.ptr != text->data() + text->size() || millis < 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis));
}

void write_sync_mark(std::string_view root, std::chrono::system_clock::time_point at) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // A time before 1970 is stored as 0, since read_sync_mark() rejects negative values.
  state_set(std::string(kSyncMarkPrefix) + std::string(root), std::to_string(millis < 0 ? 0 : millis));
}

}  // namespace trovia::walk_exec
