/*
 * Builds, searches and compares JSON values held in a variant whose index is the Kind.
 */
#include "tessera/json/value.h"

namespace tessera::json {

// One form for non-negative integers lets i64(5) equal u64(5), since equality compares the kind
// too.
Value Value::i64(std::int64_t n) {
  if (n >= 0) return u64(static_cast<std::uint64_t>(n));
  return Value(Storage(std::in_place_index<3>, n));
}

Value Value::object(Object members) { return Value(Storage(std::in_place_index<7>, std::move(members))); }

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& m = members();
  for (auto it = m.rbegin(); it != m.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

// The returned reference lasts until the items next reallocate, as another push may cause.
Value& Value::push(Value element) { return items().emplace_back(std::move(element)); }

Value& Value::insert(std::string key, Value value) {
  return members().emplace_back(Member{std::move(key), Pos{}, std::move(value)}).value;
}

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

}  // namespace tessera::json
