/*
 * Gathers the fast-field values of a segment in memory and writes them out as columns. from_schema
 * creates one writer per fast field, add_document feeds them all, and serialize hands them to the
 * serializer one column at a time. Each accepted document advances every writer by one entry, even
 * when it has no value for the field, so a position in a writer is a document id. Facet writers
 * only get their document started by add_document; their term ids have to be added through
 * get_multivalue_writer_mut.
 */
#include "tessera/fastfield/writer.h"

#include <fmt/format.h>

#include "tessera/core/check.h"
#include "tessera/fastfield/multivalue_serialize.h"

namespace tessera::fastfield {

namespace {

// The single-valued column as the serializer reads it, in document order or
// through a document order.
class BlockedSource final : public FastFieldValueSource {
 public:
  BlockedSource(const bitpacker::BlockedBitpacker& vals, std::optional<DocOrder> order)
      : vals_(vals), order_(order) {}
  // The order maps a new position to an old document: with order 2 0 1, position 0 reads the value
  // of document 2.
  std::uint64_t get_val(std::uint64_t position) const override {
    return vals_.get(order_ ? (*order_)[position] : position);
  }

 private:
  const bitpacker::BlockedBitpacker& vals_;
  std::optional<DocOrder> order_;
};

// Checks the range only: with 3 documents an entry of 3 stops the program, while an order that
// leaves documents out passes.
void check_order(std::optional<DocOrder> order, std::size_t num_docs) {
  if (!order) return;
  for (const auto old_doc : *order) {
    if (old_doc >= num_docs) {
      core::abort_with(fmt::format("document {} of the document order is not in the segment", old_doc));
    }
  }
}

}  // namespace

void IntFastFieldWriter::add_val(std::uint64_t value) {
  vals_.add(value);
  val_max_ = std::max(val_max_, value);
  val_min_ = std::min(val_min_, value);
  ++val_count_;
}

FastFieldStats IntFastFieldWriter::stats() const {
  // Adding any value leaves the maximum at or above the minimum, so this holds only while the
  // writer is empty. The range 0 to 0 then keeps max - min from wrapping.
  if (val_max_ < val_min_) return {0, 0, val_count_};
  return {val_min_, val_max_, val_count_};
}

IoResult<void> IntFastFieldWriter::serialize(FastFieldSerializer& serializer, std::optional<DocOrder> order) const {
  check_order(order, val_count_);
  auto stats = this->stats();
  // The minimum and maximum still cover all documents, including those the order leaves out. For
  // values 5, 900, 7 and order 2 0, two values are written with the range 5 to 900: wider than
  // needed, but still enclosing them as the serializer requires.
  if (order) stats.num_vals = order->size();
  return serializer.serialize_fast_column(field_, stats, BlockedSource(vals_, order), 0);
}

// doc_index_ holds starts only, so the last document ends at the size of vals_. With starts 0 2 2
// and five values, document 2 gets [2, 5). The document must already have been started.
std::span<const std::uint64_t> MultiValuedFastFieldWriter::get_vals(std::uint32_t doc) const {
  const auto start = doc_index_[doc];
  const auto end = doc + 1 < doc_index_.size() ? doc_index_[doc + 1] : vals_.size();
  return std::span(vals_).subspan(start, end - start);
}

void BytesFastFieldWriter::add_doc(std::span<const std::uint8_t> bytes) {
  // The start is recorded before the bytes are appended, and also for an empty document, which
  // keeps later documents at their own index.
  doc_index_.push_back(vals_.size());
  vals_.insert(vals_.end(), bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> BytesFastFieldWriter::get_bytes(std::uint32_t doc) const {
  const auto start = doc_index_[doc];
  const auto end = doc + 1 < doc_index_.size() ? doc_index_[doc + 1] : vals_.size();
  return std::span(vals_).subspan(start, end - start);
}

FastFieldsWriter FastFieldsWriter::from_schema(const schema::Schema& schema) {
  FastFieldsWriter w;
  for (const auto& [field, entry] : schema.entries()) {
    switch (entry->type()) {
      case schema::Type::U64:
      case schema::Type::I64:
      case schema::Type::F64:
      case schema::Type::Date: {
        const auto cardinality = entry->field_type.numeric_options()->fast;
        // A numeric field without a fast cardinality gets no writer, and add_document then ignores
        // its values.
        if (!cardinality) break;
        if (*cardinality == schema::Cardinality::SingleValue) {
          w.single_.emplace_back(field, stored_zero(entry->type()));
        } else {
          w.multi_.emplace_back(field, false);
        }
        break;
      }
      // No option is consulted: a facet field always gets a multi-valued writer, in line with
      // fast_field_type_check on the reading side.
      case schema::Type::Facet: w.multi_.emplace_back(field, true); break;
      case schema::Type::Bytes:
        if (entry->field_type.bytes_options()->fast) w.bytes_.emplace_back(field);
        break;
      default: break;
    }
  }
  return w;
}

Result<void> FastFieldsWriter::add_document(const schema::Document& doc) {
  if (single_.empty() && multi_.empty() && bytes_.empty()) return {};
  // Check first, so that a refused document leaves every writer as it was.
  auto is_numeric_writer_field = [&](schema::Field f) {
    for (const auto& s : single_) {
      if (s.field() == f) return true;
    }
    for (const auto& m : multi_) {
      if (m.field() == f && !m.term_ordinal_mode()) return true;
    }
    return false;
  };
  // Covers every value of a numeric fast field, also the later ones of a single-valued field, of
  // which only the first is stored. The unchecked dereferences of value_to_u64 below depend on
  // this pass.
  for (const auto& fv : doc.field_values()) {
    if (is_numeric_writer_field(fv.field) && !value_to_u64(fv.value)) {
      return std::unexpected(TesseraError::invalid_argument(
          fmt::format("Expected a u64/i64/f64 field, got {} ", fv.value.debug())));
    }
  }

  for (auto& w : single_) {
    const auto* value = doc.get_first(w.field());
    if (value == nullptr) {
      w.add_missing();
    } else {
      w.add_val(*value_to_u64(*value));
    }
  }
  for (auto& w : multi_) {
    // Comes before the facet skip so that facet writers also record a start for this document, and
    // before add_val so that the values land in the new document.
    w.next_doc();
    if (w.term_ordinal_mode()) continue;
    for (const auto& fv : doc.field_values()) {
      if (fv.field == w.field()) w.add_val(*value_to_u64(fv.value));
    }
  }
  // Stores the first value that really is bytes; other kinds are passed over without an error, and
  // a document with none is stored as empty.
  for (auto& w : bytes_) {
    std::span<const std::uint8_t> bytes;
    for (const auto& fv : doc.field_values()) {
      if (fv.field != w.field()) continue;
      if (const auto* b = fv.value.as_bytes()) {
        bytes = *b;
        break;
      }
    }
    w.add_doc(bytes);
  }
  return {};
}

IntFastFieldWriter* FastFieldsWriter::get_field_writer(schema::Field field) {
  for (auto& w : single_) {
    if (w.field() == field) return &w;
  }
  return nullptr;
}

const IntFastFieldWriter* FastFieldsWriter::get_field_writer(schema::Field field) const {
  // Shares the search above; dropping const is harmless because the search changes nothing and the
  // result is const again.
  return const_cast<FastFieldsWriter*>(this)->get_field_writer(field);
}

MultiValuedFastFieldWriter* FastFieldsWriter::get_multivalue_writer_mut(schema::Field field) {
  for (auto& w : multi_) {
    if (w.field() == field) return &w;
  }
  return nullptr;
}

BytesFastFieldWriter* FastFieldsWriter::get_bytes_writer_mut(schema::Field field) {
  for (auto& w : bytes_) {
    if (w.field() == field) return &w;
  }
  return nullptr;
}

std::size_t FastFieldsWriter::mem_usage() const {
  std::size_t total = 0;
  for (const auto& w : single_) total += w.mem_usage();
  for (const auto& w : multi_) total += w.mem_usage();
  for (const auto& w : bytes_) total += w.mem_usage();
  return total;
}

// The same order goes to every column, so a position means the same document in all of them. The
// first failing column ends the write, and closing the serializer is left to the caller.
IoResult<void> FastFieldsWriter::serialize(FastFieldSerializer& serializer, const TermOrdinalMappings* mappings,
                                           std::optional<DocOrder> order) const {
  for (const auto& w : single_) TESSERA_TRY_VOID(w.serialize(serializer, order));
  for (const auto& w : multi_) {
    // Stays null when there are no mappings at all or none for this field.
    const TermOrdinalMap* mapping = nullptr;
    if (mappings != nullptr) {
      if (auto it = mappings->find(w.field()); it != mappings->end()) mapping = &it->second;
    }
    TESSERA_TRY_VOID(multivalue_fast_field_writer_serialize(w, serializer, mapping, order));
  }
  for (const auto& w : bytes_) TESSERA_TRY_VOID(bytes_fast_field_writer_serialize(w, serializer, order));
  return {};
}

}  // namespace tessera::fastfield
