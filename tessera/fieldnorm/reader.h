// Reads the field norms of a segment: per document, the id of a field's
// length (see code.h), from the segment's ".fieldnorm" composite file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tessera/common/owned_bytes.h"
#include "tessera/core/error.h"
#include "tessera/directory/composite_file.h"
#include "tessera/directory/file_slice.h"
#include "tessera/fieldnorm/code.h"
#include "tessera/schema/field.h"

namespace tessera::fieldnorm {

// The field norms of one field: one id byte per document, or one id for all.
// Cheap to copy; copies share the bytes and may be used from any thread.
class FieldNormReader {
 public:
  // One id byte per document.
  explicit FieldNormReader(common::OwnedBytes ids) : ids_(std::move(ids)), num_docs_(ids_.len()) {}
  // Every one of num_docs documents has the id of `length`.
  static FieldNormReader constant(std::uint32_t num_docs, std::uint32_t length);
  // A reader over the ids of the given lengths.
  static FieldNormReader for_test(std::span<const std::uint32_t> lengths);

  // The id of a document. A document beyond the stored column (a short
  // column in a damaged file) reads as id 0 rather than past the bytes.
  std::uint8_t fieldnorm_id(std::uint32_t doc) const {
    if (constant_id_) return *constant_id_;
    return doc < ids_.len() ? ids_[doc] : 0;
  }
  // The length the document's id stands for.
  std::uint32_t fieldnorm(std::uint32_t doc) const { return id_to_fieldnorm(fieldnorm_id(doc)); }

  // Documents covered (the column length, or the constant's count).
  std::uint64_t num_docs() const { return num_docs_; }
  bool is_constant() const { return constant_id_.has_value(); }

 private:
  FieldNormReader(std::uint32_t num_docs, std::uint8_t id) : num_docs_(num_docs), constant_id_(id) {}

  common::OwnedBytes ids_;
  std::uint64_t num_docs_ = 0;
  std::optional<std::uint8_t> constant_id_;
};

// The opened ".fieldnorm" file of a segment; copies share it.
class FieldNormReaders {
 public:
  // Errors of the composite file come back unchanged.
  static Result<FieldNormReaders> open(const directory::FileSlice& file);

  // The field's reader; none when the field has no sub-file. Read errors come
  // back unchanged.
  Result<std::optional<FieldNormReader>> get_field(schema::Field field) const;
  // The same, also checking that the column covers exactly max_doc documents
  // (DataCorruption otherwise).
  Result<std::optional<FieldNormReader>> get_field(schema::Field field, std::uint32_t max_doc) const;

 private:
  explicit FieldNormReaders(std::shared_ptr<const directory::CompositeFile> data) : data_(std::move(data)) {}
  std::shared_ptr<const directory::CompositeFile> data_;
};

}  // namespace tessera::fieldnorm
