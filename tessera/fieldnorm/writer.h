// Collects the field norms of a segment being built: one byte column per
// field with norms, byte k the field-norm id of document k.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/fieldnorm/code.h"
#include "tessera/fieldnorm/serializer.h"
#include "tessera/schema/field.h"
#include "tessera/schema/schema.h"

namespace tessera::fieldnorm {

// The fields that get a norm column, in field order: indexed fields whose
// norms are on (never facets or JSON objects).
std::vector<schema::Field> fields_with_fieldnorms(const schema::Schema& schema);

class FieldNormsWriter {
 public:
  explicit FieldNormsWriter(const schema::Schema& schema);

  // Stores the id of `length` as document doc's byte for the field; documents
  // skipped since the last record get id 0. A field outside the schema or
  // without norms is ignored. Documents come in increasing order, once per
  // field: anything else stops the program ("Cannot register a given fieldnorm
  // twice").
  void record(std::uint32_t doc, schema::Field field, std::uint32_t length) {
    if (field.field_id() >= fieldnorms_buffers_.size()) return;
    auto& slot = fieldnorms_buffers_[field.field_id()];
    if (!slot) return;
    // Documents come one after another, so the column usually ends just before this one.
    if (slot->size() != doc) [[unlikely]] pad_to(*slot, doc);
    slot->push_back(fieldnorm_to_id(length));
  }

  // Pads every column shorter than max_doc with id 0.
  void fill_up_to_max_doc(std::uint32_t max_doc);

  // Bytes the columns reserve, each counted at least at `max_doc` bytes: what
  // fill_up_to_max_doc(max_doc) will make of a column left short.
  std::size_t mem_usage(std::uint32_t max_doc) const;

  // Writes every column in field order, then closes the serializer. With a
  // mapping (new doc j came from old doc new_doc_id_to_old[j]) each column is
  // written in the new order. The first error ends the walk.
  IoResult<void> serialize(FieldNormsSerializer serializer,
                           std::optional<std::span<const std::uint32_t>> new_doc_id_to_old) const;

  // The column of a field; none for a field without norms.
  const std::vector<std::uint8_t>* column(schema::Field field) const;

 private:
  // Pads the column with id 0 up to document doc; a column already past doc
  // stops the program.
  static void pad_to(std::vector<std::uint8_t>& column, std::uint32_t doc);

  // One slot per schema field; a column only for fields with norms.
  std::vector<std::optional<std::vector<std::uint8_t>>> fieldnorms_buffers_;
};

inline FieldNormsWriter fieldnorms_writer_new(const schema::Schema& schema) { return FieldNormsWriter(schema); }

}  // namespace tessera::fieldnorm
