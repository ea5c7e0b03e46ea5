// FieldEntry: a field's name and type, and the properties derived from them that
// the segment writers, readers, merger and queries read (nothing else decides them):
//
//   kind        indexed when      postings record       field norms when         fast column
//   text        indexing present  indexing.record       indexed && fieldnorms    never
//   numeric     indexed           basic                 indexed && fieldnorms    fast, its cardinality
//   facet       always            basic                 never                    always, MultiValues
//   bytes       indexed           basic                 indexed && fieldnorms    when fast
//   json_object indexing present  indexing.record       never                    never
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tessera/core/error.h"
#include "tessera/schema/field_type.h"

namespace tessera::schema {

// A name is valid when it is not empty and does not start with '-'.
bool is_valid_field_name(std::string_view name) noexcept;

struct FieldEntry {
  std::string name;
  FieldType field_type = FieldType::text({});

  // Entries built through the name rule (InvalidArgument for a refused name).
  static Result<FieldEntry> text_entry(std::string_view name, TextOptions options);
  static Result<FieldEntry> bytes_entry(std::string_view name, BytesOptions options);
  // Any kind, with no name rule (the schema's JSON reader builds entries this way).
  static FieldEntry new_unchecked(std::string name, FieldType type) { return {std::move(name), std::move(type)}; }

  Type type() const noexcept { return field_type.type(); }
  bool is_indexed() const noexcept;
  // What the postings record; nothing when the field is not indexed.
  std::optional<IndexRecordOption> index_record_option() const noexcept;
  bool has_positions() const noexcept;
  bool has_fieldnorms() const noexcept;
  // The fast column's cardinality; nothing when the field has none.
  std::optional<Cardinality> fast_cardinality() const noexcept;
  bool is_fast() const noexcept { return fast_cardinality().has_value(); }
  bool is_stored() const noexcept;
  // The indexing of the text inside a text or json_object field.
  const TextFieldIndexing* text_indexing() const noexcept;

  friend bool operator==(const FieldEntry&, const FieldEntry&) = default;
};

}  // namespace tessera::schema
