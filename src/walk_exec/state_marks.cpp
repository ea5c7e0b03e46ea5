#include "src/walk_exec/state_marks.h"

#include "src/kv_store/kv_store.h"
#include "tessera/core/check.h"

namespace trovia::walk_exec {

std::optional<std::string> state_get(std::string_view key) {
  auto value = kv_store::kv_store_get(key);
  TESSERA_CHECK(value.has_value(), "state store read failed: " + (value ? std::string() : value.error().message()));
  return std::move(*value);
}

void state_set(std::string_view key, std::string_view value) {
  auto done = kv_store::kv_store_set(key, value);
  TESSERA_CHECK(done.has_value(), "state store write failed: " + (done ? std::string() : done.error().message()));
}

}  // namespace trovia::walk_exec
