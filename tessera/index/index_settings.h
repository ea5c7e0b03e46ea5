// IndexSettings: the settings an index is created with and keeps in meta.json.
//
// In meta.json (keys in this order; "sort_by_field" only when present):
//
//   "index_settings": {
//     "sort_by_field": { "field": "<name>", "order": "Asc" | "Desc" },
//     "docstore_compression": "none" | "lz4" | "brotli" | "snappy"
//   }
//
// Reading is lenient: keys in any order, unknown keys skipped, null for an absent
// "sort_by_field", "docstore_compression" lz4 when missing, and each record also as
// an array of its values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tessera/json/json.h"
#include "tessera/store/compressors.h"

namespace tessera::index {

enum class Order : std::uint8_t { Asc, Desc };

// "Asc", "Desc"
std::string_view order_name(Order order) noexcept;

// The field by whose fast-field values the documents of new segments are ordered.
struct IndexSortByField {
  std::string field;
  Order order = Order::Asc;

  friend bool operator==(const IndexSortByField&, const IndexSortByField&) = default;
};

struct IndexSettings {
  std::optional<IndexSortByField> sort_by_field;
  store::Compressor docstore_compression = store::Compressor::Lz4;

  friend bool operator==(const IndexSettings&, const IndexSettings&) = default;
};

// Writes the settings object as the value the writer expects next.
void write_index_settings_json(const IndexSettings& settings, json::Writer& out);
// Reads a settings object (or array) by the rules above.
json::Result<IndexSettings> read_index_settings_json(json::Cursor& in);

}  // namespace tessera::index
