/*
 * Gathers one id column per field with norms while documents arrive, then writes the columns out.
 * A column's size is the next document it expects, which is how record and pad_to find gaps and
 * repeats. Call fill_up_to_max_doc before serialize, which writes columns at the length they have
 * and aborts if a mapping points past one.
 */
#include "tessera/fieldnorm/writer.h"

#include <algorithm>

#include "tessera/core/poison_lock.h"

namespace tessera::fieldnorm {

namespace {
constexpr std::size_t kInitialColumnCapacity = 1000;
}  // namespace

std::vector<schema::Field> fields_with_fieldnorms(const schema::Schema& schema) {
  std::vector<schema::Field> fields;
  for (const auto& [field, entry] : schema.entries()) {
    if (entry->is_indexed() && entry->has_fieldnorms()) fields.push_back(field);
  }
  return fields;
}

FieldNormsWriter::FieldNormsWriter(const schema::Schema& schema) : fieldnorms_buffers_(schema.num_fields()) {
  for (schema::Field field : fields_with_fieldnorms(schema)) {
    // Slots are indexed by field id; those left empty make record ignore the field.
    auto& column = fieldnorms_buffers_[field.field_id()].emplace();
    column.reserve(kInitialColumnCapacity);
  }
}

void FieldNormsWriter::pad_to(std::vector<std::uint8_t>& column, std::uint32_t doc) {
  // With 5 entries and doc 7, entries 5 and 6 become id 0 and record then appends entry 7; with 8
  // entries, doc 7 is already stored.
  if (column.size() > doc) core::abort_with("Cannot register a given fieldnorm twice");
  column.resize(doc, 0);
}

void FieldNormsWriter::fill_up_to_max_doc(std::uint32_t max_doc) {
  for (auto& slot : fieldnorms_buffers_) {
    // The size test keeps resize from cutting a longer column.
    if (slot && slot->size() < max_doc) slot->resize(max_doc, 0);
  }
}

std::size_t FieldNormsWriter::mem_usage(std::uint32_t max_doc) const {
  std::size_t total = 0;
  for (const auto& slot : fieldnorms_buffers_) {
    if (slot) total += std::max<std::size_t>(slot->capacity(), max_doc);
  }
  return total;
}

const std::vector<std::uint8_t>* FieldNormsWriter::column(schema::Field field) const {
  if (field.field_id() >= fieldnorms_buffers_.size()) return nullptr;
  const auto& slot = fieldnorms_buffers_[field.field_id()];
  return slot ? &*slot : nullptr;
}

IoResult<void> FieldNormsWriter::serialize(FieldNormsSerializer serializer,
                                           std::optional<std::span<const std::uint32_t>> new_doc_id_to_old) const {
  std::vector<std::uint8_t> remapped;
  for (std::uint32_t id = 0; id < fieldnorms_buffers_.size(); ++id) {
    const auto& slot = fieldnorms_buffers_[id];
    if (!slot) continue;
    std::span<const std::uint8_t> column = *slot;
    if (new_doc_id_to_old) {
      // One buffer serves all fields, refilled only after serialize_field has returned. Order {2,
      // 0, 1} turns ids {5, 7, 9} into {9, 5, 7}.
      remapped.resize(new_doc_id_to_old->size());
      for (std::size_t j = 0; j < remapped.size(); ++j) {
        const std::uint32_t old_doc = (*new_doc_id_to_old)[j];
        // Columns are padded to max_doc and the mapping holds only old ids
        // below it; a breach is a broken invariant, never a read past the column.
        if (old_doc >= column.size()) core::abort_with("Document id mapping points past a field norm column");
        remapped[j] = column[old_doc];
      }
      column = remapped;
    }
    // An error returns here, before close() is reached.
    TESSERA_TRY_VOID(serializer.serialize_field(schema::Field(id), column));
  }
  return std::move(serializer).close();
}

}  // namespace tessera::fieldnorm
