/*
 * Turns a schema into a JSON array of field entries and back. The type of an entry decides which
 * options record goes with it, so write_options and read_options both branch on it and have to
 * cover the same kinds with the same keys. Reading collects members in optionals, builds the
 * options once a record is complete, wraps them in a FieldType and appends the finished entry to a
 * schema builder. Enum values are read through name tables whose positions are cast to the enum.
 */
#include "tessera/index/schema_json.h"

#include <vector>

#include "tessera/json/record.h"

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

// A name's position is cast to Type in read_type, so the order has to be that of the enumerators,
// and the spelling has to match what schema::json_name writes.
constexpr std::string_view kTypeNames[] = {"text", "u64", "i64", "f64", "date", "facet", "bytes", "json_object"};
// Positions count here as well: "position" stands at 2 and is read as the IndexRecordOption of
// value 2.
constexpr std::string_view kRecordNames[] = {"basic", "freq", "position"};
constexpr std::string_view kCardinalityNames[] = {"single", "multi"};
// Shared by the three enum readers below, so that type, record and cardinality accept the same
// forms.
constexpr json::VariantForms kEnumForms{.single_key_object = true, .index = true};


// ---------------------------------------------------------------------------
// Writing

void write_indexing(const std::optional<TextFieldIndexing>& indexing, json::Writer& out) {
  // null stands for a field without indexing; the readers of text and JSON object options turn it
  // back into an empty optional.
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
  // There is no default case: a kind added to Type without a case here would be written as an
  // empty object.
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
      // An absent cardinality leaves out the key. The bytes options below differ: their fast is a
      // plain bool and is written either way.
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
      // stored comes before indexing here, the reverse of the text options.
      // read_json_object_options lists them in this order too, which matters when the record is
      // given as an array.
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

json::Result<IndexRecordOption> read_record_option(const json::Value& v) {
  auto i = json::read_variant(v, kRecordNames, kEnumForms);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<IndexRecordOption>(*i);
}

json::Result<Cardinality> read_cardinality(const json::Value& v) {
  auto i = json::read_variant(v, kCardinalityNames, kEnumForms);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<Cardinality>(*i);
}

json::Result<TextFieldIndexing> read_indexing(json::Cursor& in) {
  std::optional<IndexRecordOption> record;
  std::optional<bool> fieldnorms;
  std::optional<std::string> tokenizer;
  // An indexing record has to be complete. A field that is not indexed has null for the whole
  // value, which the callers deal with through into_unless_null.
  auto read = json::read_record(in, {"struct TextFieldIndexing"},
                                {
                                    {"record", json::Presence::Required, json::into(record, read_record_option)},
                                    {"fieldnorms", json::Presence::Required, json::into(fieldnorms, json::read_bool)},
                                    {"tokenizer", json::Presence::Required, json::into(tokenizer, json::read_string)},
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  return TextFieldIndexing{*record, *fieldnorms, std::move(*tokenizer)};
}

// "indexing": null counts as absent (not indexed).
json::Result<TextOptions> read_text_options(json::Cursor& in) {
  TextOptions o;
  // stored is a plain bool in TextOptions and could not show whether it was read, so it goes
  // through an optional; o.indexing is one already and is filled in place.
  std::optional<bool> stored;
  auto read = json::read_record(in, {"struct TextOptions"},
                                {
                                    {"indexing", json::Presence::Optional, json::into_unless_null(o.indexing, read_indexing)},
                                    {"stored", json::Presence::Required, json::into(stored, json::read_bool)},
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  o.stored = *stored;
  return o;
}

json::Result<NumericOptions> read_numeric_options(json::Cursor& in) {
  std::optional<bool> indexed, fieldnorms, stored;
  std::optional<Cardinality> fast;
  auto read = json::read_record(in, {"struct NumericOptionsDeser"},
                                {
                                    {"indexed", json::Presence::Required, json::into(indexed, json::read_bool)},
                                    {"fieldnorms", json::Presence::Optional, json::into_unless_null(fieldnorms, json::read_bool)},
                                    {"fast", json::Presence::Optional, json::into_unless_null(fast, read_cardinality)},
                                    {"stored", json::Presence::Required, json::into(stored, json::read_bool)},
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  NumericOptions o;
  o.indexed = *indexed;
  // Without a fieldnorms key the value follows indexed: {"indexed": true, "stored": false} gives
  // fieldnorms true, while an explicit "fieldnorms": false is kept even for an indexed field.
  o.fieldnorms = fieldnorms.value_or(*indexed);
  o.fast = fast;
  o.stored = *stored;
  return o;
}

json::Result<BytesOptions> read_bytes_options(json::Cursor& in) {
  std::optional<bool> indexed, fieldnorms, fast, stored;
  auto read = json::read_record(in, {"struct BytesOptionsDeser"},
                                {
                                    {"indexed", json::Presence::Required, json::into(indexed, json::read_bool)},
                                    {"fieldnorms", json::Presence::Optional, json::into_unless_null(fieldnorms, json::read_bool)},
                                    {"fast", json::Presence::Required, json::into(fast, json::read_bool)},
                                    {"stored", json::Presence::Required, json::into(stored, json::read_bool)},
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  // fieldnorms falls back to indexed as for numeric options. The values are given by position, so
  // they have to follow the member order of BytesOptions.
  return BytesOptions{*indexed, fieldnorms.value_or(*indexed), *fast, *stored};
}

json::Result<FacetOptions> read_facet_options(json::Cursor& in) {
  std::optional<bool> stored;
  auto read = json::read_record(in, {"struct FacetOptions"},
                                {{"stored", json::Presence::Required, json::into(stored, json::read_bool)}});
  if (!read) return std::unexpected(std::move(read.error()));
  return FacetOptions{*stored};
}

json::Result<JsonObjectOptions> read_json_object_options(json::Cursor& in) {
  JsonObjectOptions o;
  std::optional<bool> stored;
  auto read = json::read_record(in, {"struct JsonObjectOptions"},
                                {
                                    {"stored", json::Presence::Required, json::into(stored, json::read_bool)},
                                    {"indexing", json::Presence::Optional, json::into_unless_null(o.indexing, read_indexing)},
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  o.stored = *stored;
  return o;
}

// Passes an error on or hands the options to the FieldType factory for their kind. T is deduced
// from both arguments, so options paired with the factory of another kind do not compile.
template <typename T>
json::Result<FieldType> wrap(json::Result<T> r, FieldType (*make)(T)) {
  if (!r) return std::unexpected(std::move(r.error()));
  return make(std::move(*r));
}

json::Result<FieldType> read_options(Type type, json::Cursor& in) {
  switch (type) {
    case Type::Text: return wrap(read_text_options(in), &FieldType::text);
    case Type::U64:
    case Type::I64:
    case Type::F64:
    case Type::Date: {
      auto o = read_numeric_options(in);
      if (!o) return std::unexpected(std::move(o.error()));
      // Four types share one options record, so the factory needs the type as well; wrap takes
      // only factories with a single argument.
      return FieldType::numeric(type, *o);
    }
    case Type::Facet: return wrap(read_facet_options(in), &FieldType::facet);
    case Type::Bytes: return wrap(read_bytes_options(in), &FieldType::bytes);
    case Type::JsonObject: return wrap(read_json_object_options(in), &FieldType::json_object);
  }
  // Reached only when the type matches no case above; nothing of the options value has been
  // consumed by then.
  return std::unexpected(json::custom("unknown field type", in.peek_pos()));
}

json::Result<Type> read_type(const json::Value& v) {
  auto index = json::read_variant(v, kTypeNames, kEnumForms);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<Type>(*index);
}

// A field entry is read in text order, as a reader stopping at the first failure
// meets it: a bad "name", "type" or "options" value or a key given twice is reported
// where it stands. "type" names the kind and "options" holds its record; they may
// come in either order, so an "options" met first is stepped over and read from its
// mark once the kind is known. Absent keys are reported at the end, "name" before
// "type" before "options".
json::Result<FieldEntry> read_field_entry(json::Cursor& in) {
  std::optional<std::string> name;
  std::optional<Type> type;
  std::optional<json::Cursor> waiting_options;
  std::optional<FieldType> field_type;
  // Unwraps type, so it may be called only once the type has been read; both handlers below see to
  // that.
  auto read_kind_options = [&](json::Cursor& at) -> json::Result<void> {
    auto o = read_options(*type, at);
    if (!o) return std::unexpected(std::move(o.error()));
    field_type = std::move(*o);
    return {};
  };
  // With positional off, an entry is not taken as an array of its values, unlike the options
  // records.
  auto read = json::read_record(
      in, {.expecting = "struct FieldEntry", .positional = false},
      {
          {"name", json::Presence::Required, json::into(name, json::read_string)},
          {"type", json::Presence::Required,
           [&](json::Cursor& at) -> json::Result<void> {
             // json::into returns a reader, which is run on the spot. When the type is bad its
             // error is returned before any options seen earlier are interpreted.
             if (auto t = json::into(type, read_type)(at); !t) return t;
             if (!waiting_options) return {};
             // Reads from the saved cursor, not from at, which stays just behind the type value so
             // that the record goes on with the next key.
             return read_kind_options(*waiting_options);
           }},
          {"options", json::Presence::Required,
           [&](json::Cursor& at) -> json::Result<void> {
             if (type) return read_kind_options(at);
             // The copy has to be taken before skip moves the cursor past the value. If no type
             // follows, the options are never interpreted and the missing key is the error.
             waiting_options.emplace(at);
             return at.skip();
           }},
      });
  if (!read) return std::unexpected(std::move(read.error()));
  // field_type is set in either key order: with type first, the options handler fills it; with
  // options first, the type handler does so from the mark. As both keys are required, a successful
  // read has run both handlers.
  return FieldEntry::new_unchecked(std::move(*name), std::move(*field_type));
}

}  // namespace

void write_schema_json(const schema::Schema& schema, json::Writer& out) {
  out.begin_array();
  for (const FieldEntry& entry : schema.field_entries()) {
    out.begin_object();
    out.key("name");
    out.string(entry.name);
    // type is written before options, so text written here is read back without stepping over the
    // options first.
    out.key("type");
    out.string(schema::json_name(entry.type()));
    out.key("options");
    write_options(entry.field_type, out);
    out.end_object();
  }
  out.end_array();
}

json::Result<schema::Schema> read_schema_json(json::Cursor& in) {
  schema::SchemaBuilder builder;
  auto read = json::read_array(in, "struct Schema", [&](json::Cursor& element) -> json::Result<void> {
    auto entry = read_field_entry(element);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // Fields are appended in array order, the order in which write_schema_json walks the entries.
    builder.append_field(std::move(*entry));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  // finish is called on an rvalue, which gives up the builder; it must not be used afterwards.
  return std::move(builder).finish();
}

}  // namespace tessera::index
