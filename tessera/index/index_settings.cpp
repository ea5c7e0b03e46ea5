/*
 * Writes the settings of an index as a JSON object and reads them back. Enum values travel as
 * names: writing looks up the name, while reading finds its position in a table and casts that to
 * the enum. The readers collect members in optionals, and the defaults of IndexSettings stand in
 * for whatever is absent.
 */
#include "tessera/index/index_settings.h"

#include "tessera/json/record.h"

namespace tessera::index {

namespace {

// The names stand at the positions of their Order values, 0 and 1, which the cast in read_order
// relies on; order_name spells the same two names and has to change with them.
constexpr std::string_view kOrderNames[] = {"Asc", "Desc"};
constexpr std::string_view kSettingsFields[] = {"sort_by_field", "docstore_compression"};
constexpr std::string_view kSortFields[] = {"field", "order"};

json::Result<Order> read_order(const json::Value& v) {
  auto o = json::read_variant(v, kOrderNames);
  if (!o) return std::unexpected(std::move(o.error()));
  return static_cast<Order>(*o);
}

json::Result<store::Compressor> read_compressor(const json::Value& v) {
  auto c = json::read_variant(v, store::kCompressorNames);
  if (!c) return std::unexpected(std::move(c.error()));
  // The cast holds only while store::kCompressorNames lists the names in the order of the
  // Compressor values.
  return static_cast<store::Compressor>(*c);
}

json::Result<IndexSortByField> read_sort_by_field(json::Cursor& in) {
  std::optional<std::string> field;
  std::optional<Order> order;
  auto read = json::read_record(in, {"struct IndexSortByField"},
                                {
                                    {"field", json::Presence::Required, json::into(field, json::read_string)},
                                    {"order", json::Presence::Required, json::into(order, read_order)},
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  return IndexSortByField{std::move(*field), *order};
}

}  // namespace

std::string_view order_name(Order order) noexcept { return order == Order::Asc ? "Asc" : "Desc"; }

void write_index_settings_json(const IndexSettings& settings, json::Writer& out) {
  out.begin_object();
  if (settings.sort_by_field) {
    out.key("sort_by_field");
    out.begin_object();
    out.key("field");
    out.string(settings.sort_by_field->field);
    out.key("order");
    out.string(order_name(settings.sort_by_field->order));
    out.end_object();
  }
  // Written even when it equals the default, so the file states the compression without relying on
  // the reader's default.
  out.key("docstore_compression");
  out.string(store::compressor_name(settings.docstore_compression));
  out.end_object();
}

json::Result<IndexSettings> read_index_settings_json(json::Cursor& in) {
  std::optional<IndexSortByField> sort_by_field;
  std::optional<store::Compressor> compression;
  // An array of one element leaves the compression at its default.
  auto read = json::read_record(
      in, {.expecting = "struct IndexSettings", .min_elements = 1},
      {
          {"sort_by_field", json::Presence::Optional, json::into_unless_null(sort_by_field, read_sort_by_field)},
          {"docstore_compression", json::Presence::Optional, json::into(compression, read_compressor)},
      });
  if (!read) return std::unexpected(std::move(read.error()));
  IndexSettings settings;
  settings.sort_by_field = std::move(sort_by_field);
  // Assigned only when a value was read; otherwise the member's own initialiser, lz4, stays in
  // force.
  if (compression) settings.docstore_compression = *compression;
  return settings;
}

}  // namespace tessera::index
