// Collecting the fast values of an in-memory segment, one writer per fast
// field, and writing them as the segment's ".fast" columns.
//
//   field type            fast option    writer
//   u64 i64 f64 date      SingleValue    IntFastFieldWriter
//   u64 i64 f64 date      MultiValues    MultiValuedFastFieldWriter
//   facet                 (always)       MultiValuedFastFieldWriter, term ordinals
//   bytes                 fast           BytesFastFieldWriter
//
// Sub-files are registered in the order: all single-valued fields, then all
// multi-valued fields (offsets, values), then all bytes fields (offsets,
// bytes), each group in schema order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "tessera/bitpacker/bitpacker.h"
#include "tessera/core/error.h"
#include "tessera/fastfield/fast_value.h"
#include "tessera/fastfield/serializer.h"
#include "tessera/schema/document.h"
#include "tessera/schema/field.h"
#include "tessera/schema/schema.h"

namespace tessera::fastfield {

// A facet field's map from the id the term table gave a term when it was first
// seen to the term's rank in the segment's term dictionary.
using TermOrdinalMap = std::unordered_map<std::uint64_t, std::uint64_t>;
using TermOrdinalMappings = std::unordered_map<schema::Field, TermOrdinalMap>;
// The document order of a sorted segment: entry j is the old id of the
// document written at position j (a `DocIdMapping`'s new_doc_id_to_old()).
using DocOrder = std::span<const std::uint32_t>;

// One value per document.
class IntFastFieldWriter {
 public:
  // `val_if_missing` is the stored form of zero of the field's type.
  IntFastFieldWriter(schema::Field field, std::uint64_t val_if_missing)
      : field_(field), val_if_missing_(val_if_missing) {}

  schema::Field field() const { return field_; }
  // Records the document's value (the value if missing for none).
  void add_val(std::uint64_t value);
  void add_missing() { add_val(val_if_missing_); }
  std::uint64_t val_count() const { return val_count_; }
  // The value of document `doc` (< val_count()).
  std::uint64_t get(std::uint32_t doc) const { return vals_.get(doc); }
  const bitpacker::BlockedBitpacker& vals() const { return vals_; }
  // (val_min, val_max, val_count), with 0 and 0 when nothing was recorded.
  FastFieldStats stats() const;
  std::size_t mem_usage() const { return vals_.mem_usage(); }

  // Writes sub-file (field, 0); with an order, position j is the value of old
  // document order[j].
  IoResult<void> serialize(FastFieldSerializer& serializer, std::optional<DocOrder> order) const;

 private:
  schema::Field field_;
  bitpacker::BlockedBitpacker vals_;
  std::uint64_t val_count_ = 0;
  std::uint64_t val_if_missing_;
  std::uint64_t val_min_ = ~0ULL;
  std::uint64_t val_max_ = 0;
};

// Any number of values per document.
class MultiValuedFastFieldWriter {
 public:
  MultiValuedFastFieldWriter(schema::Field field, bool term_ordinal_mode)
      : field_(field), term_ordinal_mode_(term_ordinal_mode) {}

  schema::Field field() const { return field_; }
  bool term_ordinal_mode() const { return term_ordinal_mode_; }
  // Starts the next document.
  void next_doc() { doc_index_.push_back(vals_.size()); }
  // Appends a value (a term id in term-ordinal mode) to the current document.
  void add_val(std::uint64_t value) { vals_.push_back(value); }
  std::size_t num_docs() const { return doc_index_.size(); }
  // The values of document `doc` in the order they were added.
  std::span<const std::uint64_t> get_vals(std::uint32_t doc) const;
  std::span<const std::uint64_t> vals() const { return vals_; }
  std::span<const std::uint64_t> doc_index() const { return doc_index_; }
  std::size_t mem_usage() const { return 8 * (vals_.capacity() + doc_index_.capacity()); }

 private:
  schema::Field field_;
  bool term_ordinal_mode_;
  std::vector<std::uint64_t> vals_;
  std::vector<std::uint64_t> doc_index_;
};

// One byte string per document.
class BytesFastFieldWriter {
 public:
  explicit BytesFastFieldWriter(schema::Field field) : field_(field) {}

  schema::Field field() const { return field_; }
  // Starts the next document with `bytes` as its value.
  void add_doc(std::span<const std::uint8_t> bytes);
  std::size_t num_docs() const { return doc_index_.size(); }
  std::span<const std::uint8_t> get_bytes(std::uint32_t doc) const;
  std::span<const std::uint8_t> vals() const { return vals_; }
  std::span<const std::uint64_t> doc_index() const { return doc_index_; }
  std::size_t mem_usage() const { return vals_.capacity() + 8 * doc_index_.capacity(); }

 private:
  schema::Field field_;
  std::vector<std::uint8_t> vals_;
  std::vector<std::uint64_t> doc_index_;
};

class FastFieldsWriter {
 public:
  // One writer per fast field of the schema, in field order.
  static FastFieldsWriter from_schema(const schema::Schema& schema);

  // Records the fast values of the next document in every writer. A fast
  // numeric field holding another kind of value refuses the whole document
  // (InvalidArgument "Expected a u64/i64/f64 field, got <value> ") and
  // nothing is recorded.
  Result<void> add_document(const schema::Document& doc);

  IntFastFieldWriter* get_field_writer(schema::Field field);
  const IntFastFieldWriter* get_field_writer(schema::Field field) const;
  // The writer a facet field's term ids are appended to.
  MultiValuedFastFieldWriter* get_multivalue_writer_mut(schema::Field field);
  BytesFastFieldWriter* get_bytes_writer_mut(schema::Field field);

  std::span<const IntFastFieldWriter> single_value_writers() const { return single_; }
  std::span<const MultiValuedFastFieldWriter> multi_value_writers() const { return multi_; }
  std::span<const BytesFastFieldWriter> bytes_writers() const { return bytes_; }
  std::size_t mem_usage() const;

  // Writes every column; stops at the first error.
  IoResult<void> serialize(FastFieldSerializer& serializer, const TermOrdinalMappings* mappings,
                           std::optional<DocOrder> order) const;

 private:
  std::vector<IntFastFieldWriter> single_;
  std::vector<MultiValuedFastFieldWriter> multi_;
  std::vector<BytesFastFieldWriter> bytes_;
};

}  // namespace tessera::fastfield
