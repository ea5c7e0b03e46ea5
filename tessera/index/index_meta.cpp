/*
 * Converts the root metadata of an index between memory and JSON text, and loads it from a
 * directory. Loading runs in stages: load_metas fetches the bytes and checks their encoding,
 * load_metas_segments has them parsed into plain records, and the segments are handed to the
 * inventory last. The readers collect members in optionals through json::read_record and unwrap
 * the required ones only after it has succeeded. Writing goes the other way through a single
 * json::Writer, to which the settings and schema writers add their own values.
 */
#include "tessera/index/index_meta.h"

#include <fmt/format.h>

#include "tessera/core/debug_fmt.h"
#include "tessera/directory/managed_directory.h"
#include "tessera/index/schema_json.h"
#include "tessera/log/log.h"

namespace tessera::index {

namespace {

constexpr std::string_view kIndexMetaTarget = "tessera::core::index";

// ---------------------------------------------------------------------------
// Writing

void write_segment(const InnerSegmentMeta& segment, json::Writer& out) {
  out.begin_object();
  out.key("segment_id");
  out.string(segment.segment_id.uuid_string());
  out.key("max_doc");
  out.u64(segment.max_doc);
  // The key is written even without deletes, as null; the reader takes null and a missing key
  // alike as no deletes.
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

json::Result<DeleteMeta> read_delete_meta(json::Cursor& in) {
  std::optional<std::uint32_t> num_deleted_docs;
  std::optional<std::uint64_t> opstamp;
  auto read = json::read_record(
      in, {"struct DeleteMeta"},
      {
          {"num_deleted_docs", json::Presence::Required, json::into(num_deleted_docs, json::read_u32)},
          {"opstamp", json::Presence::Required, json::into(opstamp, json::read_u64)},
      });
  if (!read) return std::unexpected(std::move(read.error()));
  // Both keys are required, so a successful read has filled both optionals; without the check
  // above, these dereferences could hit an empty one.
  return DeleteMeta{*num_deleted_docs, *opstamp};
}

json::Result<InnerSegmentMeta> read_segment(json::Cursor& in) {
  std::optional<SegmentId> id;
  std::optional<std::uint32_t> max_doc;
  std::optional<DeleteMeta> deletes;
  auto read = json::read_record(
      in, {"struct InnerSegmentMeta"},
      {
          {"segment_id", json::Presence::Required, json::into(id, read_segment_id)},
          {"max_doc", json::Presence::Required, json::into(max_doc, json::read_u32)},
          {"deletes", json::Presence::Optional, json::into_unless_null(deletes, read_delete_meta)},
      });
  if (!read) return std::unexpected(std::move(read.error()));
  // The engine never writes more deletes than documents; a file that says so is
  // damaged, and every count derived from it would be wrong.
  if (deletes && deletes->num_deleted_docs > *max_doc) {
    // Equality passes, since every document may be deleted: with max_doc 120, a count of 120 is
    // accepted and 121 is refused. The comparison has to wait for the whole record, because the
    // keys may come in any order.
    return std::unexpected(json::custom(
        fmt::format("num_deleted_docs {} exceeds max_doc {}", deletes->num_deleted_docs, *max_doc), in.here()));
  }
  return InnerSegmentMeta::make(*id, *max_doc, deletes, false);
}

json::Result<std::vector<InnerSegmentMeta>> read_segments(json::Cursor& in) {
  std::vector<InnerSegmentMeta> segments;
  // A failing element returns its error from the callback, and the segments gathered so far are
  // dropped with the local vector.
  auto read = json::read_array(in, "a sequence", [&](json::Cursor& element) -> json::Result<void> {
    auto segment = read_segment(element);
    if (!segment) return std::unexpected(std::move(segment.error()));
    segments.push_back(std::move(*segment));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return segments;
}

json::Result<std::string> read_payload(const json::Value& v) {
  auto s = json::read_str(v);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::string(*s);
}

json::Result<UntrackedIndexMeta> read_index_meta(json::Cursor& in) {
  std::optional<std::vector<InnerSegmentMeta>> segments;
  std::optional<IndexSettings> settings;
  std::optional<schema::Schema> schema;
  std::optional<std::uint64_t> opstamp;
  std::optional<std::string> payload;
  // The order of this list counts when the record comes as an array: segments stand before
  // index_settings here, while write_index_meta_json writes the two keys the other way round.
  // Objects are matched by key, so the orders need not agree.
  auto read = json::read_record(
      in, {"struct UntrackedIndexMeta"},
      {
          {"segments", json::Presence::Required, json::into(segments, read_segments)},
          {"index_settings", json::Presence::Optional, json::into(settings, read_index_settings_json)},
          {"schema", json::Presence::Required, json::into(schema, read_schema_json)},
          {"opstamp", json::Presence::Required, json::into(opstamp, json::read_u64)},
          {"payload", json::Presence::Optional, json::into_unless_null(payload, read_payload)},
      });
  if (!read) return std::unexpected(std::move(read.error()));
  // Missing settings become a default IndexSettings, with no sort field and lz4 compression, while
  // a missing payload stays absent instead of turning into an empty string.
  return UntrackedIndexMeta{settings.value_or(IndexSettings{}), std::move(*segments), std::move(*schema), *opstamp,
                            std::move(payload)};
}

}  // namespace

IndexMeta IndexMeta::with_schema(schema::Schema schema, IndexSettings settings) {
  return IndexMeta{std::move(settings), {}, std::move(schema), 0, std::nullopt};
}

IoResult<std::string> write_index_meta_json(const IndexMeta& meta) {
  json::Writer out(json::Style::Pretty);
  // A size estimate to spare regrowth: 3 segments and 10 fields reserve 1024 + 480 + 2000 = 3504
  // bytes.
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
  // Unlike deletes, an absent payload leaves out its key altogether.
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
  return json::read_text(text, read_index_meta);
}

json::Result<IndexMeta> load_metas_segments(std::string_view text, const SegmentMetaInventory& inventory) {
  auto untracked = parse_index_meta_json(text);
  if (!untracked) return std::unexpected(std::move(untracked.error()));
  // The segment list starts empty. The other members are moved out one by one, which leaves
  // untracked->segments intact for the loop below.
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
  // The view borrows the buffer held by bytes, which lives to the end of the function, so the
  // error comment below can still quote the text.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Checked before parsing, so that wrong encoding gets its own message and the text quoted
  // further down is known to be valid UTF-8.
  if (!json::is_valid_utf8(text)) {
    LOG_ERROR(kIndexMetaTarget, "Meta data is not valid utf8.");
    return std::unexpected(
        TesseraError(DataCorruption::in_file(path, "Meta file does not contain valid utf8 file.")));
  }
  auto meta = load_metas_segments(text, inventory);
  if (!meta) {
    std::string comment = "Meta file cannot be deserialized. ";
    comment += meta.error().debug();
    comment += ". Content: ";
    core::append_quoted(comment, text);
    return std::unexpected(TesseraError(DataCorruption::in_file(path, std::move(comment))));
  }
  return std::move(*meta);
}

}  // namespace tessera::index
