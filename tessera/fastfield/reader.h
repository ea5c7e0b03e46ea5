// Reading the columns of a segment's ".fast" composite file.
//
// A `FastFieldReader` is one column (a sub-file: codec id byte, codec data).
// Multi-valued and bytes fields have two sub-files:
//
//   (field, 0)  offsets, `Bitpacked`: num_docs + 1 entries; document d's
//               values are [offset d, offset d + 1) of the values
//   (field, 1)  multi-valued: the values, `Bitpacked`
//               bytes: the raw bytes of all documents, no codec id
//
// Readers never trust a count read from the file: on opening, each column must hold
// every position its readers will be asked for (max_doc values for a single-valued
// column, max_doc + 1 offsets, and a values column as many values as the largest
// offset), or the open is refused as DataCorruption. Past that check a damaged column
// may read wrong values, never memory outside its bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "tessera/common/owned_bytes.h"
#include "tessera/core/error.h"
#include "tessera/directory/composite_file.h"
#include "tessera/directory/file_slice.h"
#include "tessera/fastfield/bitpacked.h"
#include "tessera/fastfield/codec.h"
#include "tessera/fastfield/linear_interpol.h"
#include "tessera/fastfield/multilinear_interpol.h"
#include "tessera/schema/field.h"
#include "tessera/schema/field_type.h"
#include "tessera/schema/schema.h"

namespace tessera::fastfield {

// The type of a fast column as readers see it.
enum class FastValueType : std::uint8_t { I64, U64, F64, Date };
// "I64", "U64", "F64", "Date"
std::string_view debug_name(FastValueType type) noexcept;

// One column. Immutable; copies share the bytes; usable from any thread.
class FastFieldReader {
 public:
  // Positions must be below the column's length.
  std::uint64_t get_val(std::uint64_t position) const {
    return std::visit([position](const auto& r) { return r.get_val(position); }, codec_);
  }
  // Fills `out` with the values at start, start + 1, ...
  void get_range(std::uint64_t start, std::span<std::uint64_t> out) const {
    std::visit([&](const auto& r) { r.get_range(start, out); }, codec_);
  }
  std::uint64_t min_value() const {
    return std::visit([](const auto& r) { return r.min_value(); }, codec_);
  }
  std::uint64_t max_value() const {
    return std::visit([](const auto& r) { return r.max_value(); }, codec_);
  }
  FastFieldCodecType codec_type() const { return static_cast<FastFieldCodecType>(codec_.index() + 1); }
  // How many positions the column can be read at: positions below it stay inside the
  // column's bytes.
  std::uint64_t num_positions() const {
    return std::visit([](const auto& r) { return r.num_positions(); }, codec_);
  }

  const BitpackedReader* bitpacked() const { return std::get_if<BitpackedReader>(&codec_); }
  const LinearInterpolReader* linear_interpol() const { return std::get_if<LinearInterpolReader>(&codec_); }
  const MultiLinearInterpolReader* multilinear_interpol() const {
    return std::get_if<MultiLinearInterpolReader>(&codec_);
  }

 private:
  friend Result<FastFieldReader> open_fast_field_reader(common::OwnedBytes bytes);
  using Codec = std::variant<BitpackedReader, LinearInterpolReader, MultiLinearInterpolReader>;
  explicit FastFieldReader(Codec codec) : codec_(std::move(codec)) {}
  Codec codec_;
};

// Opens a column from all its bytes. Empty or an unknown codec id:
// DataCorruption ("unknown fastfield id 9. Data corrupted or using old
// tessera version."); codec errors come back as they are.
Result<FastFieldReader> open_fast_field_reader(common::OwnedBytes bytes);
Result<FastFieldReader> open_fast_field_reader(const directory::FileSlice& file);

// Refuses with DataCorruption a column read at `num_positions` positions that holds
// fewer; `what` names the column in the comment.
Result<void> check_column_covers(const FastFieldReader& column, std::uint64_t num_positions, std::string_view what);

// An offsets column and a values column.
class MultiValuedFastFieldReader {
 public:
  // Pairs the columns of a segment of `max_doc` documents: DataCorruption when the
  // offsets column has fewer than max_doc + 1 entries or the values column fewer values
  // than the offsets' maximum. Every range a document then reads lies in the values.
  static Result<MultiValuedFastFieldReader> open(FastFieldReader offsets, FastFieldReader values,
                                                 std::uint32_t max_doc);

  // Replaces `out` with the document's values.
  void get_vals(std::uint32_t doc, std::vector<std::uint64_t>& out) const;
  std::uint64_t num_vals(std::uint32_t doc) const;
  const FastFieldReader& offsets() const { return offsets_; }
  const FastFieldReader& values() const { return values_; }

 private:
  // [start, end) of the document's values; offsets that decrease or run past
  // the total (a damaged file) give an empty range.
  std::pair<std::uint64_t, std::uint64_t> range(std::uint32_t doc) const;
  MultiValuedFastFieldReader(FastFieldReader offsets, FastFieldReader values)
      : offsets_(std::move(offsets)), values_(std::move(values)) {}
  FastFieldReader offsets_;
  FastFieldReader values_;
};

// An offsets column and the raw bytes.
class BytesFastFieldReader {
 public:
  BytesFastFieldReader(FastFieldReader offsets, common::OwnedBytes values)
      : offsets_(std::move(offsets)), values_(std::move(values)) {}

  // The document's bytes; empty when the offsets are inconsistent with the
  // bytes (a damaged file).
  std::span<const std::uint8_t> get_bytes(std::uint32_t doc) const;
  const FastFieldReader& offsets() const { return offsets_; }
  const common::OwnedBytes& values() const { return values_; }

 private:
  FastFieldReader offsets_;
  common::OwnedBytes values_;
};

// The schema and the opened ".fast" file of one segment of `max_doc` documents. Copies
// share both.
class FastFieldReaders {
 public:
  FastFieldReaders(schema::Schema schema, directory::CompositeFile file, std::uint32_t max_doc)
      : schema_(std::move(schema)), file_(std::move(file)), max_doc_(max_doc) {}
  // Opens the body of a ".fast" file (footer removed); composite errors come
  // back unchanged.
  static Result<FastFieldReaders> open(schema::Schema schema, const directory::FileSlice& file,
                                       std::uint32_t max_doc);

  // Sub-file (field, idx); missing: SchemaError "Field(<name>) data was not found".
  // Sub-file 0 must hold max_doc positions, else DataCorruption.
  Result<FastFieldReader> fast_field_reader_with_idx(schema::Field field, std::uint64_t idx) const;
  // SchemaError "Field "f" is not a fast field.", "Field "f" is of type U64,
  // expected I64." or "Field "f" is of cardinality MultiValues, expected
  // SingleValue.".
  Result<void> fast_field_type_check(schema::Field field, FastValueType expected_type,
                                     schema::Cardinality expected_cardinality) const;
  // Sub-files (field, 0) and (field, 1) as offsets and values (see
  // MultiValuedFastFieldReader::open for the checks).
  Result<MultiValuedFastFieldReader> multi_fast_field_reader(schema::Field field) const;
  // A fast bytes field's offsets and bytes; fewer than max_doc + 1 offsets:
  // DataCorruption.
  Result<BytesFastFieldReader> bytes_fast_field_reader(schema::Field field) const;

  const schema::Schema& schema() const { return schema_; }
  const directory::CompositeFile& file() const { return file_; }
  std::uint32_t max_doc() const { return max_doc_; }

 private:
  Result<directory::FileSlice> sub_file(schema::Field field, std::uint64_t idx) const;
  schema::Schema schema_;
  directory::CompositeFile file_;
  std::uint32_t max_doc_;
};

}  // namespace tessera::fastfield
