#include "tessera/index/index_settings.h"

#include "tessera/index/json_record.h"

namespace tessera::index {

namespace {

constexpr std::string_view kCompressorNames[] = {"none", "lz4", "brotli", "snappy"};
constexpr std::string_view kOrderNames[] = {"Asc", "Desc"};
constexpr std::string_view kSettingsFields[] = {"sort_by_field", "docstore_compression"};
constexpr std::string_view kSortFields[] = {"field", "order"};

json::Result<IndexSortByField> read_sort_by_field(const json::Value& value) {
  std::optional<std::string> field;
  std::optional<Order> order;
  auto visited = detail::visit_record(value, "struct IndexSortByField", kSortFields,
                                      [&](std::size_t i, const json::Value& v) -> json::Result<void> {
                                        if (i == 0) {
                                          auto s = json::read_str(v);
                                          if (!s) return std::unexpected(std::move(s.error()));
                                          field.emplace(*s);
                                        } else {
                                          auto o = json::read_variant(v, kOrderNames);
                                          if (!o) return std::unexpected(std::move(o.error()));
                                          order = static_cast<Order>(*o);
                                        }
                                        return {};
                                      });
  if (!visited) return std::unexpected(std::move(visited.error()));
  if (!field) return std::unexpected(detail::missing_field_of(value, "field"));
  if (!order) return std::unexpected(detail::missing_field_of(value, "order"));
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
  out.key("docstore_compression");
  out.string(store::compressor_name(settings.docstore_compression));
  out.end_object();
}

json::Result<IndexSettings> read_index_settings_json(const json::Value& value) {
  IndexSettings settings;
  auto visited = detail::visit_record(
      value, "struct IndexSettings", kSettingsFields,
      [&](std::size_t i, const json::Value& v) -> json::Result<void> {
        if (i == 0) {
          if (v.is_null()) return {};
          auto sort = read_sort_by_field(v);
          if (!sort) return std::unexpected(std::move(sort.error()));
          settings.sort_by_field = std::move(*sort);
        } else {
          auto c = json::read_variant(v, kCompressorNames);
          if (!c) return std::unexpected(std::move(c.error()));
          settings.docstore_compression = static_cast<Compressor>(*c);
        }
        return {};
      },
      /*min_elements=*/1);
  if (!visited) return std::unexpected(std::move(visited.error()));
  return settings;
}

}  // namespace tessera::index
