#include "tessera/index/index_meta.h"

#include <fmt/format.h>

#include "tessera/core/debug_fmt.h"
#include "tessera/directory/managed_directory.h"
#include "tessera/index/json_record.h"
#include "tessera/index/schema_json.h"
#include "tessera/log/log.h"

namespace tessera::index {

namespace {

constexpr std::string_view kLogTarget = "tessera::core::index";

constexpr std::string_view kMetaFields[] = {"segments", "index_settings", "schema", "opstamp", "payload"};
constexpr std::string_view kSegmentFields[] = {"segment_id", "max_doc", "deletes"};
constexpr std::string_view kDeleteFields[] = {"num_deleted_docs", "opstamp"};

template <typename T>
json::Result<void> assign(json::Result<T> r, std::optional<T>& slot) {
  if (!r) return std::unexpected(std::move(r.error()));
  slot = std::move(*r);
  return {};
}

// ---------------------------------------------------------------------------
// Writing

void write_segment(const InnerSegmentMeta& segment, json::Writer& out) {
  out.begin_object();
  out.key("segment_id");
  out.string(segment.segment_id.uuid_string());
  out.key("max_doc");
  out.u64(segment.max_doc);
  out.key("deletes");
  if (segment.deletes) {
    out.begin_object();
    out.key("num_deleted_docs");
    out.u64(segment.deletes->num_deleted_docs);
    out.key("opstamp");
    out.u64(segment.deletes->opstamp);
    out.end_object();
  } else {
    out.null();
  }
  out.end_object();
}

// ---------------------------------------------------------------------------
// Reading

json::Result<SegmentId> read_segment_id(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a UUID string"));
  auto id = SegmentId::parse(v.str());
  if (!id) return std::unexpected(json::custom("UUID parsing failed: " + id.error(), v.end()));
  return *id;
}

json::Result<DeleteMeta> read_delete_meta(const json::Value& v) {
  std::optional<std::uint32_t> num_deleted_docs;
  std::optional<std::uint64_t> opstamp;
  auto visited = detail::visit_record(v, "struct DeleteMeta", kDeleteFields,
                                      [&](std::size_t i, const json::Value& f) -> json::Result<void> {
                                        if (i == 0) return assign(json::read_u32(f), num_deleted_docs);
                                        return assign(json::read_u64(f), opstamp);
                                      });
  if (!visited) return std::unexpected(std::move(visited.error()));
  if (!num_deleted_docs) return std::unexpected(detail::missing_field_of(v, "num_deleted_docs"));
  if (!opstamp) return std::unexpected(detail::missing_field_of(v, "opstamp"));
  return DeleteMeta{*num_deleted_docs, *opstamp};
}

json::Result<InnerSegmentMeta> read_segment(const json::Value& v) {
  std::optional<SegmentId> id;
  std::optional<std::uint32_t> max_doc;
  std::optional<DeleteMeta> deletes;
  auto visited = detail::visit_record(v, "struct InnerSegmentMeta", kSegmentFields,
                                      [&](std::size_t i, const json::Value& f) -> json::Result<void> {
                                        switch (i) {
                                          case 0: return assign(read_segment_id(f), id);
                                          case 1: return assign(json::read_u32(f), max_doc);
                                          default:
                                            if (f.is_null()) return {};
                                            return assign(read_delete_meta(f), deletes);
                                        }
                                      });
  if (!visited) return std::unexpected(std::move(visited.error()));
  if (!id) return std::unexpected(detail::missing_field_of(v, "segment_id"));
  if (!max_doc) return std::unexpected(detail::missing_field_of(v, "max_doc"));
  // The engine never writes more deletes than documents; a file that says so is
  // damaged, and every count derived from it would be wrong.
  if (deletes && deletes->num_deleted_docs > *max_doc) {
    return std::unexpected(json::custom(
        fmt::format("num_deleted_docs {} exceeds max_doc {}", deletes->num_deleted_docs, *max_doc), v.end()));
  }
  return InnerSegmentMeta::make(*id, *max_doc, deletes, false);
}

json::Result<std::vector<InnerSegmentMeta>> read_segments(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<InnerSegmentMeta> segments;
  segments.reserve(v.items().size());
  for (const json::Value& item : v.items()) {
    auto segment = read_segment(item);
    if (!segment) return std::unexpected(std::move(segment.error()));
    segments.push_back(std::move(*segment));
  }
  return segments;
}

json::Result<UntrackedIndexMeta> read_index_meta(const json::Value& v) {
  std::optional<std::vector<InnerSegmentMeta>> segments;
  std::optional<IndexSettings> settings;
  std::optional<schema::Schema> schema;
  std::optional<std::uint64_t> opstamp;
  std::optional<std::string> payload;
  auto visited = detail::visit_record(v, "struct UntrackedIndexMeta", kMetaFields,
                                      [&](std::size_t i, const json::Value& f) -> json::Result<void> {
                                        switch (i) {
                                          case 0: return assign(read_segments(f), segments);
                                          case 1: return assign(read_index_settings_json(f), settings);
                                          case 2: return assign(read_schema_json(f), schema);
                                          case 3: return assign(json::read_u64(f), opstamp);
                                          default: {
                                            if (f.is_null()) return {};
                                            auto s = json::read_str(f);
                                            if (!s) return std::unexpected(std::move(s.error()));
                                            payload.emplace(*s);
                                            return {};
                                          }
                                        }
                                      });
  if (!visited) return std::unexpected(std::move(visited.error()));
  if (!segments) return std::unexpected(detail::missing_field_of(v, "segments"));
  if (!schema) return std::unexpected(detail::missing_field_of(v, "schema"));
  if (!opstamp) return std::unexpected(detail::missing_field_of(v, "opstamp"));
  return UntrackedIndexMeta{settings.value_or(IndexSettings{}), std::move(*segments), std::move(*schema), *opstamp,
                            std::move(payload)};
}

}  // namespace

IndexMeta IndexMeta::with_schema(schema::Schema schema, IndexSettings settings) {
  return IndexMeta{std::move(settings), {}, std::move(schema), 0, std::nullopt};
}

IoResult<std::string> write_index_meta_json(const IndexMeta& meta) {
  json::Writer out(json::Style::Pretty);
  out.reserve(1024 + 160 * meta.segments.size() + 200 * meta.schema.num_fields());
  out.begin_object();
  out.key("index_settings");
  write_index_settings_json(meta.index_settings, out);
  out.key("segments");
  out.begin_array();
  for (const SegmentMeta& segment : meta.segments) write_segment(segment.inner(), out);
  out.end_array();
  out.key("schema");
  write_schema_json(meta.schema, out);
  out.key("opstamp");
  out.u64(meta.opstamp);
  if (meta.payload) {
    out.key("payload");
    out.string(*meta.payload);
  }
  out.end_object();
  // A text that is not UTF-8 (a field name or a payload built from raw bytes) would be
  // written changed: the metadata would not read back as it is.
  if (out.replaced_ill_formed_utf8())
    return std::unexpected(IoError::invalid_data("meta.json not written: a text of the index metadata is not valid UTF-8"));
  return out.take();
}

json::Result<UntrackedIndexMeta> parse_index_meta_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_index_meta(*value);
}

json::Result<IndexMeta> load_metas_segments(std::string_view text, const SegmentMetaInventory& inventory) {
  auto untracked = parse_index_meta_json(text);
  if (!untracked) return std::unexpected(std::move(untracked.error()));
  IndexMeta meta{std::move(untracked->index_settings), {}, std::move(untracked->schema), untracked->opstamp,
                 std::move(untracked->payload)};
  meta.segments.reserve(untracked->segments.size());
  for (InnerSegmentMeta& segment : untracked->segments) meta.segments.push_back(inventory.track(std::move(segment)));
  return meta;
}

Result<IndexMeta> load_metas(const directory::Directory& directory, const SegmentMetaInventory& inventory) {
  const std::filesystem::path& path = directory::meta_filepath();
  auto bytes = directory.atomic_read(path);
  if (!bytes) return std::unexpected(TesseraError(std::move(bytes.error())));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!json::is_valid_utf8(text)) {
    LOG_ERROR(kLogTarget, "Meta data is not valid utf8.");
    return std::unexpected(
        TesseraError(DataCorruption::in_file(path, "Meta file does not contain valid utf8 file.")));
  }
  auto meta = load_metas_segments(text, inventory);
  if (!meta) {
    std::string comment = "Meta file cannot be deserialized. ";
    comment += meta.error().debug_string();
    comment += ". Content: ";
    core::append_quoted(comment, text);
    return std::unexpected(TesseraError(DataCorruption::in_file(path, std::move(comment))));
  }
  return std::move(*meta);
}

}  // namespace tessera::index
