#include "tessera/index/schema_json.h"

#include <vector>

#include "tessera/index/json_record.h"

namespace tessera::index {

using schema::BytesOptions;
using schema::Cardinality;
using schema::FacetOptions;
using schema::FieldEntry;
using schema::FieldType;
using schema::IndexRecordOption;
using schema::JsonObjectOptions;
using schema::NumericOptions;
using schema::TextFieldIndexing;
using schema::TextOptions;
using schema::Type;

namespace {

constexpr std::string_view kTypeNames[] = {"text", "u64", "i64", "f64", "date", "facet", "bytes", "json_object"};
constexpr std::string_view kRecordNames[] = {"basic", "freq", "position"};
constexpr std::string_view kCardinalityNames[] = {"single", "multi"};
constexpr json::VariantForms kEnumForms{.single_key_object = true, .index = true};

constexpr std::string_view kTextFields[] = {"indexing", "stored"};
constexpr std::string_view kIndexingFields[] = {"record", "fieldnorms", "tokenizer"};
constexpr std::string_view kNumericFields[] = {"indexed", "fieldnorms", "fast", "stored"};
constexpr std::string_view kBytesFields[] = {"indexed", "fieldnorms", "fast", "stored"};
constexpr std::string_view kFacetFields[] = {"stored"};
constexpr std::string_view kJsonObjectFields[] = {"stored", "indexing"};

// ---------------------------------------------------------------------------
// Writing

void write_indexing(const std::optional<TextFieldIndexing>& indexing, json::Writer& out) {
  if (!indexing) {
    out.null();
    return;
  }
  out.begin_object();
  out.key("record");
  out.string(schema::json_name(indexing->record));
  out.key("fieldnorms");
  out.boolean(indexing->fieldnorms);
  out.key("tokenizer");
  out.string(indexing->tokenizer);
  out.end_object();
}

void write_options(const FieldType& type, json::Writer& out) {
  out.begin_object();
  switch (type.type()) {
    case Type::Text: {
      const TextOptions& o = *type.text_options();
      out.key("indexing");
      write_indexing(o.indexing, out);
      out.key("stored");
      out.boolean(o.stored);
      break;
    }
    case Type::U64:
    case Type::I64:
    case Type::F64:
    case Type::Date: {
      const NumericOptions& o = *type.numeric_options();
      out.key("indexed");
      out.boolean(o.indexed);
      out.key("fieldnorms");
      out.boolean(o.fieldnorms);
      if (o.fast) {
        out.key("fast");
        out.string(schema::json_name(*o.fast));
      }
      out.key("stored");
      out.boolean(o.stored);
      break;
    }
    case Type::Facet:
      out.key("stored");
      out.boolean(type.facet_options()->stored);
      break;
    case Type::Bytes: {
      const BytesOptions& o = *type.bytes_options();
      out.key("indexed");
      out.boolean(o.indexed);
      out.key("fieldnorms");
      out.boolean(o.fieldnorms);
      out.key("fast");
      out.boolean(o.fast);
      out.key("stored");
      out.boolean(o.stored);
      break;
    }
    case Type::JsonObject: {
      const JsonObjectOptions& o = *type.json_object_options();
      out.key("stored");
      out.boolean(o.stored);
      out.key("indexing");
      write_indexing(o.indexing, out);
      break;
    }
  }
  out.end_object();
}

// ---------------------------------------------------------------------------
// Reading

template <typename T>
json::Result<void> assign(json::Result<T> r, std::optional<T>& slot) {
  if (!r) return std::unexpected(std::move(r.error()));
  slot = std::move(*r);
  return {};
}

json::Result<void> assign_str(const json::Value& v, std::optional<std::string>& slot) {
  auto s = json::read_str(v);
  if (!s) return std::unexpected(std::move(s.error()));
  slot.emplace(*s);
  return {};
}

json::Result<TextFieldIndexing> read_indexing(const json::Value& v) {
  std::optional<std::size_t> record;
  std::optional<bool> fieldnorms;
  std::optional<std::string> tokenizer;
  auto visited = detail::visit_record(v, "struct TextFieldIndexing", kIndexingFields,
                                      [&](std::size_t i, const json::Value& f) -> json::Result<void> {
                                        switch (i) {
                                          case 0: return assign(json::read_variant(f, kRecordNames, kEnumForms), record);
                                          case 1: return assign(json::read_bool(f), fieldnorms);
                                          default: return assign_str(f, tokenizer);
                                        }
                                      });
  if (!visited) return std::unexpected(std::move(visited.error()));
  if (!record) return std::unexpected(detail::missing_field_of(v, "record"));
  if (!fieldnorms) return std::unexpected(detail::missing_field_of(v, "fieldnorms"));
  if (!tokenizer) return std::unexpected(detail::missing_field_of(v, "tokenizer"));
  return TextFieldIndexing{static_cast<IndexRecordOption>(*record), *fieldnorms, std::move(*tokenizer)};
}

// "indexing": null counts as absent (not indexed).
json::Result<void> read_optional_indexing(const json::Value& v, std::optional<TextFieldIndexing>& slot) {
  if (v.is_null()) return {};
  return assign(read_indexing(v), slot);
}

json::Result<TextOptions> read_text_options(const json::Value& v) {
  TextOptions o;
  std::optional<bool> stored;
  auto visited = detail::visit_record(v, "struct TextOptions", kTextFields,
                                      [&](std::size_t i, const json::Value& f) -> json::Result<void> {
                                        if (i == 0) return read_optional_indexing(f, o.indexing);
                                        return assign(json::read_bool(f), stored);
                                      });
  if (!visited) return std::unexpected(std::move(visited.error()));
  if (!stored) return std::unexpected(detail::missing_field_of(v, "stored"));
  o.stored = *stored;
  return o;
}

json::Result<NumericOptions> read_numeric_options(const json::Value& v) {
  std::optional<bool> indexed, fieldnorms, stored;
  std::optional<std::size_t> fast;
  auto visited = detail::visit_record(v, "struct NumericOptionsDeser", kNumericFields,
                                      [&](std::size_t i, const json::Value& f) -> json::Result<void> {
                                        switch (i) {
                                          case 0: return assign(json::read_bool(f), indexed);
                                          case 1:
                                            if (f.is_null()) return {};
                                            return assign(json::read_bool(f), fieldnorms);
                                          case 2:
                                            if (f.is_null()) return {};
                                            return assign(json::read_variant(f, kCardinalityNames, kEnumForms), fast);
                                          default: return assign(json::read_bool(f), stored);
                                        }
                                      });
  if (!visited) return std::unexpected(std::move(visited.error()));
  if (!indexed) return std::unexpected(detail::missing_field_of(v, "indexed"));
  if (!stored) return std::unexpected(detail::missing_field_of(v, "stored"));
  NumericOptions o;
  o.indexed = *indexed;
  o.fieldnorms = fieldnorms.value_or(*indexed);
  if (fast) o.fast = static_cast<Cardinality>(*fast);
  o.stored = *stored;
  return o;
}

json::Result<BytesOptions> read_bytes_options(const json::Value& v) {
  std::optional<bool> indexed, fieldnorms, fast, stored;
  auto visited = detail::visit_record(v, "struct BytesOptionsDeser", kBytesFields,
                                      [&](std::size_t i, const json::Value& f) -> json::Result<void> {
                                        switch (i) {
                                          case 0: return assign(json::read_bool(f), indexed);
                                          case 1:
                                            if (f.is_null()) return {};
                                            return assign(json::read_bool(f), fieldnorms);
                                          case 2: return assign(json::read_bool(f), fast);
                                          default: return assign(json::read_bool(f), stored);
                                        }
                                      });
  if (!visited) return std::unexpected(std::move(visited.error()));
  if (!indexed) return std::unexpected(detail::missing_field_of(v, "indexed"));
  if (!fast) return std::unexpected(detail::missing_field_of(v, "fast"));
  if (!stored) return std::unexpected(detail::missing_field_of(v, "stored"));
  return BytesOptions{*indexed, fieldnorms.value_or(*indexed), *fast, *stored};
}

json::Result<FacetOptions> read_facet_options(const json::Value& v) {
  std::optional<bool> stored;
  auto visited = detail::visit_record(v, "struct FacetOptions", kFacetFields,
                                      [&](std::size_t, const json::Value& f) { return assign(json::read_bool(f), stored); });
  if (!visited) return std::unexpected(std::move(visited.error()));
  if (!stored) return std::unexpected(detail::missing_field_of(v, "stored"));
  return FacetOptions{*stored};
}

json::Result<JsonObjectOptions> read_json_object_options(const json::Value& v) {
  JsonObjectOptions o;
  std::optional<bool> stored;
  auto visited = detail::visit_record(v, "struct JsonObjectOptions", kJsonObjectFields,
                                      [&](std::size_t i, const json::Value& f) -> json::Result<void> {
                                        if (i == 0) return assign(json::read_bool(f), stored);
                                        return read_optional_indexing(f, o.indexing);
                                      });
  if (!visited) return std::unexpected(std::move(visited.error()));
  if (!stored) return std::unexpected(detail::missing_field_of(v, "stored"));
  o.stored = *stored;
  return o;
}

template <typename T>
json::Result<FieldType> wrap(json::Result<T> r, FieldType (*make)(T)) {
  if (!r) return std::unexpected(std::move(r.error()));
  return make(std::move(*r));
}

json::Result<FieldType> read_options(Type type, const json::Value& v) {
  switch (type) {
    case Type::Text: return wrap(read_text_options(v), &FieldType::text);
    case Type::U64:
    case Type::I64:
    case Type::F64:
    case Type::Date: {
      auto o = read_numeric_options(v);
      if (!o) return std::unexpected(std::move(o.error()));
      return FieldType::numeric(type, *o);
    }
    case Type::Facet: return wrap(read_facet_options(v), &FieldType::facet);
    case Type::Bytes: return wrap(read_bytes_options(v), &FieldType::bytes);
    case Type::JsonObject: return wrap(read_json_object_options(v), &FieldType::json_object);
  }
  return std::unexpected(json::custom("unknown field type", v.begin()));
}

json::Result<Type> read_type(const json::Value& v) {
  auto index = json::read_variant(v, kTypeNames, kEnumForms);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<Type>(*index);
}

// A field entry is read in text order, as a reader stopping at the first failure
// meets it: a bad "name", "type" or "options" value or a key given twice is reported
// where it stands. "type" names the kind and "options" holds its record; they may
// come in either order, so an "options" met first waits for the kind. Absent keys are
// reported at the end, "name" before "type" before "options".
json::Result<FieldEntry> read_field_entry(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct FieldEntry"));
  std::optional<std::string> name;
  std::optional<Type> type;
  const json::Member* waiting_options = nullptr;
  bool options_seen = false;
  std::optional<FieldType> field_type;
  for (const json::Member& m : v.members()) {
    if (m.key == "name") {
      if (name) return std::unexpected(json::duplicate_field("name", m.key_end));
      auto r = assign_str(m.value, name);
      if (!r) return std::unexpected(std::move(r.error()));
    } else if (m.key == "type") {
      if (type) return std::unexpected(json::duplicate_field("type", m.key_end));
      auto t = read_type(m.value);
      if (!t) return std::unexpected(std::move(t.error()));
      type = *t;
      if (waiting_options) {
        auto o = read_options(*type, waiting_options->value);
        if (!o) return std::unexpected(std::move(o.error()));
        field_type = std::move(*o);
      }
    } else if (m.key == "options") {
      if (options_seen) return std::unexpected(json::duplicate_field("options", m.key_end));
      options_seen = true;
      if (!type) {
        waiting_options = &m;
        continue;
      }
      auto o = read_options(*type, m.value);
      if (!o) return std::unexpected(std::move(o.error()));
      field_type = std::move(*o);
    }
  }
  if (!name) return std::unexpected(detail::missing_field_of(v, "name"));
  if (!type) return std::unexpected(detail::missing_field_of(v, "type"));
  if (!field_type) return std::unexpected(detail::missing_field_of(v, "options"));
  return FieldEntry::new_unchecked(std::move(*name), std::move(*field_type));
}

}  // namespace

void write_schema_json(const schema::Schema& schema, json::Writer& out) {
  out.begin_array();
  for (const FieldEntry& entry : schema.field_entries()) {
    out.begin_object();
    out.key("name");
    out.string(entry.name);
    out.key("type");
    out.string(schema::json_name(entry.type()));
    out.key("options");
    write_options(entry.field_type, out);
    out.end_object();
  }
  out.end_array();
}

json::Result<schema::Schema> read_schema_json(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "struct Schema"));
  schema::SchemaBuilder builder;
  for (const json::Value& element : value.items()) {
    auto entry = read_field_entry(element);
    if (!entry) return std::unexpected(std::move(entry.error()));
    builder.append_field(std::move(*entry));
  }
  return std::move(builder).finish();
}

}  // namespace tessera::index
