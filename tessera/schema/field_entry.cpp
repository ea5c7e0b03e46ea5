/*
 * Works out from a field's kind and options whether it is indexed, normed, fast or stored, and
 * keeps nothing of its own. is_indexed and has_positions both rest on index_record_option, which
 * for text and JSON fields rests on text_indexing, so a change there reaches them all. The checked
 * factories test the name before they build an entry.
 */
#include "tessera/schema/field_entry.h"

#include "tessera/core/debug_fmt.h"

namespace tessera::schema {
namespace {

// Returns an owned copy of the name, or an error that quotes the refused one.
Result<std::string> checked_name(std::string_view name) {
  if (!is_valid_field_name(name))
    return std::unexpected(TesseraError::invalid_argument(
        fmt::format("Field name {} is not valid: it must not be empty nor start with '-'", core::quoted(name))));
  return std::string(name);
}

}  // namespace

bool is_valid_field_name(std::string_view name) noexcept { return !name.empty() && name.front() != '-'; }

Result<FieldEntry> FieldEntry::text_entry(std::string_view name, TextOptions options) {
  auto n = TESSERA_TRY(checked_name(name));
  return FieldEntry{std::move(n), FieldType::text(std::move(options))};
}

Result<FieldEntry> FieldEntry::bytes_entry(std::string_view name, BytesOptions options) {
  auto n = TESSERA_TRY(checked_name(name));
  return FieldEntry{std::move(n), FieldType::bytes(options)};
}

// The pointer leads into this entry's own options, so it must not outlive them. Null means either
// a kind without inner text or a text or JSON field that is not indexed.
const TextFieldIndexing* FieldEntry::text_indexing() const noexcept {
  if (const auto* t = field_type.text_options()) return t->indexing ? &*t->indexing : nullptr;
  if (const auto* j = field_type.json_object_options()) return j->indexing ? &*j->indexing : nullptr;
  return nullptr;
}

bool FieldEntry::is_indexed() const noexcept { return index_record_option().has_value(); }

std::optional<IndexRecordOption> FieldEntry::index_record_option() const noexcept {
  switch (type()) {
    case Type::Text:
    case Type::JsonObject:
      if (const auto* indexing = text_indexing()) return indexing->record;
      return std::nullopt;
    case Type::U64:
    case Type::I64:
    case Type::F64:
    case Type::Date:
      // The case label guarantees a numeric record here, so the pointer needs no null test.
      if (field_type.numeric_options()->indexed) return IndexRecordOption::Basic;
      return std::nullopt;
    case Type::Facet:
      return IndexRecordOption::Basic;
    case Type::Bytes:
      if (field_type.bytes_options()->indexed) return IndexRecordOption::Basic;
      return std::nullopt;
  }
  // A kind added to Type without a case above would count as not indexed.
  return std::nullopt;
}

bool FieldEntry::has_positions() const noexcept {
  const auto record = index_record_option();
  // The qualifier is needed: inside this method the plain name finds the member, which hides the
  // free function.
  return record && schema::has_positions(*record);
}

bool FieldEntry::has_fieldnorms() const noexcept {
  switch (type()) {
    case Type::Text: {
      const auto* indexing = text_indexing();
      return indexing && indexing->fieldnorms;
    }
    case Type::U64:
    case Type::I64:
    case Type::F64:
    case Type::Date: {
      const auto* o = field_type.numeric_options();
      // Norms need both flags: fieldnorms without indexed gives false.
      return o->indexed && o->fieldnorms;
    }
    case Type::Bytes: {
      const auto* o = field_type.bytes_options();
      return o->indexed && o->fieldnorms;
    }
    case Type::Facet:
    case Type::JsonObject:
      return false;
  }
  return false;
}

std::optional<Cardinality> FieldEntry::fast_cardinality() const noexcept {
  // Returns for numeric kinds even when fast is empty, which means no column.
  if (const auto* o = field_type.numeric_options()) return o->fast;
  if (type() == Type::Facet) return Cardinality::MultiValues;
  if (const auto* o = field_type.bytes_options())
    return o->fast ? std::optional<Cardinality>(Cardinality::SingleValue) : std::nullopt;
  return std::nullopt;
}

bool FieldEntry::is_stored() const noexcept {
  if (const auto* o = field_type.text_options()) return o->stored;
  if (const auto* o = field_type.numeric_options()) return o->stored;
  if (const auto* o = field_type.facet_options()) return o->stored;
  if (const auto* o = field_type.bytes_options()) return o->stored;
  if (const auto* o = field_type.json_object_options()) return o->stored;
  // Exactly one options getter gives a record for a field, so the order of the tests does not
  // matter.
  return false;
}

}  // namespace tessera::schema
