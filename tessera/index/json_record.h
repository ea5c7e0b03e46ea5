// Reading a record of the engine's JSON files member by member, in text order, the
// way a streaming reader meets them: a bad value is reported before a key that comes
// later twice, and missing keys only once the whole record has been seen.
//
//   static constexpr std::string_view kFields[] = {"num_deleted_docs", "opstamp"};
//   std::optional<std::uint32_t> n;
//   auto done = visit_record(value, "struct DeleteMeta", kFields, [&](std::size_t i, const json::Value& v) {...});
//
// A record is an object (keys in any order, unknown keys skipped, a known key twice
// refused with "duplicate field") or an array of its values in field order, which
// must hold between `min_elements` and all of the fields; otherwise
// "invalid length N, expected struct X with M elements". The caller checks the keys
// an object lacks, in its own order, with missing_field_of().
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "tessera/json/json.h"

namespace tessera::index::detail {

inline json::Error record_length_error(const json::Value& v, std::size_t given, std::string_view expecting,
                                       std::size_t num_fields) {
  return json::invalid_length(
      given, fmt::format("{} with {} element{}", expecting, num_fields, num_fields == 1 ? "" : "s"), v.end());
}

// The error for an object that lacks field `name`: at the closing brace.
inline json::Error missing_field_of(const json::Value& record, std::string_view name) {
  return json::missing_field(name, record.end());
}

// Calls on_field(i, value) for every field present, in text order; on_field returns
// json::Result<void>. Returns the first error.
template <typename OnField>
json::Result<void> visit_record(const json::Value& v, std::string_view expecting,
                                std::span<const std::string_view> fields, OnField&& on_field,
                                std::size_t min_elements = static_cast<std::size_t>(-1)) {
  if (v.is_object()) {
    // Records here have few fields: a bit mask of the ones seen is enough.
    std::uint64_t seen = 0;
    for (const json::Member& m : v.members()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] != m.key) continue;
        if (seen & (std::uint64_t{1} << i)) return std::unexpected(json::duplicate_field(m.key, m.key_end));
        seen |= std::uint64_t{1} << i;
        auto r = on_field(i, m.value);
        if (!r) return r;
        break;
      }
    }
    return {};
  }
  if (v.is_array()) {
    const auto& items = v.items();
    const std::size_t n = items.size() < fields.size() ? items.size() : fields.size();
    for (std::size_t i = 0; i < n; ++i) {
      auto r = on_field(i, items[i]);
      if (!r) return r;
    }
    const std::size_t min = min_elements < fields.size() ? min_elements : fields.size();
    if (items.size() < min || items.size() > fields.size())
      return std::unexpected(record_length_error(v, items.size(), expecting, fields.size()));
    return {};
  }
  return std::unexpected(json::invalid_type(v, expecting));
}

}  // namespace tessera::index::detail
