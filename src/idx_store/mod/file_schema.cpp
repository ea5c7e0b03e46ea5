/*
 * Builds the schema by appending six fields to one builder and keeping the handle each append
 * returns. The two helpers fix the indexing options, so a field chooses only its name and whether
 * its value is stored. A refused field aborts the program, so a caller gets either a complete set
 * of handles or nothing.
 */
#include "src/idx_store/mod/file_schema.h"

#include <utility>

#include "tessera/core/check.h"
#include "tessera/schema/field_entry.h"
#include "tessera/schema/field_type.h"

namespace trovia::idx_store {

namespace {

using tessera::schema::BytesOptions;
using tessera::schema::Field;
using tessera::schema::FieldEntry;
using tessera::schema::IndexRecordOption;
using tessera::schema::SchemaBuilder;
using tessera::schema::TextFieldIndexing;
using tessera::schema::TextOptions;

TextOptions text_options(bool stored) {
  return TextOptions{TextFieldIndexing{IndexRecordOption::Position, true, "default"}, stored};
}

Field add_text(SchemaBuilder& builder, std::string_view name, bool stored) {
  auto field = builder.append_text_field(name, text_options(stored));
  if (!field) tessera::core::abort_with("file schema: text field refused");
  return *field;
}

Field add_bytes(SchemaBuilder& builder, std::string_view name, bool stored) {
  auto entry = FieldEntry::bytes_entry(name, BytesOptions{.indexed = true, .fieldnorms = true, .fast = false,
                                                          .stored = stored});
  if (!entry) tessera::core::abort_with("file schema: bytes field refused");
  return builder.append_field(std::move(*entry));
}

}  // namespace

FileSchema build_file_schema() {
  SchemaBuilder builder;
  FileFields fields{};
  // Swapping two of these calls swaps their field numbers, and an index already on disk would then
  // be read through the wrong handles.
  fields.name = add_text(builder, "name", true);
  fields.path = add_bytes(builder, "path", true);
  fields.is_dir = add_bytes(builder, "is_dir", false);
  fields.ext = add_text(builder, "ext", true);
  fields.content = add_text(builder, "content", false);
  fields.raw_content = add_text(builder, "raw_content", true);
  // finish consumes the builder, so every field has to be appended before this line.
  return FileSchema{std::move(builder).finish(), fields};
}

}  // namespace trovia::idx_store
