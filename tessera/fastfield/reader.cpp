/*
 * Opens the columns of a segment's fast-field file and reads documents' values back from them.
 * Bytes flow from sub_file to open_fast_field_reader, which picks the codec by the leading byte,
 * and then to check_column_covers, which compares the column's length with what the segment's
 * document count calls for. Multi-valued and bytes readers find a document through two
 * neighbouring offsets and treat inconsistent ones as an empty document. Opening a numeric column
 * does not look at the field's type, so fast_field_type_check is a separate call for the caller;
 * the bytes opener checks the schema itself.
 */
#include "tessera/fastfield/reader.h"

#include <algorithm>

#include "tessera/core/debug_fmt.h"

namespace tessera::fastfield {

// The switch has no default, so an enumerator added without a case here would yield the empty
// string.
std::string_view debug_name(FastValueType type) noexcept {
  switch (type) {
    case FastValueType::I64: return "I64";
    case FastValueType::U64: return "U64";
    case FastValueType::F64: return "F64";
    case FastValueType::Date: return "Date";
  }
  return "";
}

// The leading byte only selects the codec and is cut off before the codec sees the data.
// FastFieldReader::codec_type() later recovers the id as the variant index plus one, so the order
// of the alternatives in Codec must stay in step with these ids.
Result<FastFieldReader> open_fast_field_reader(common::OwnedBytes bytes) {
  if (bytes.empty()) return std::unexpected(TesseraError::data_corruption("empty fast field column"));
  const auto id = bytes[0];
  auto data = bytes.slice(1, bytes.len());
  switch (id) {
    case static_cast<std::uint8_t>(FastFieldCodecType::Bitpacked):
      return FastFieldReader(TESSERA_TRY(BitpackedReader::open(std::move(data))));
    case static_cast<std::uint8_t>(FastFieldCodecType::LinearInterpol):
      return FastFieldReader(TESSERA_TRY(LinearInterpolReader::open(std::move(data))));
    case static_cast<std::uint8_t>(FastFieldCodecType::MultiLinearInterpol):
      return FastFieldReader(TESSERA_TRY(MultiLinearInterpolReader::open(std::move(data))));
    default:
      return std::unexpected(TesseraError::data_corruption(
          fmt::format("unknown fastfield id {}. Data corrupted or using old tessera version.", id)));
  }
}

Result<FastFieldReader> open_fast_field_reader(const directory::FileSlice& file) {
  return open_fast_field_reader(TESSERA_TRY(from_io(file.read_bytes())));
}

// A column longer than needed passes; only a short one is refused. With 3 documents the offsets
// need 4 positions, so a column of 3 fails and one of 4 or more is accepted.
Result<void> check_column_covers(const FastFieldReader& column, std::uint64_t num_positions, std::string_view what) {
  if (column.num_positions() >= num_positions) return {};
  return std::unexpected(TesseraError::data_corruption(fmt::format(
      "fast field {} column holds {} values, {} are read", what, column.num_positions(), num_positions)));
}

Result<MultiValuedFastFieldReader> MultiValuedFastFieldReader::open(FastFieldReader offsets, FastFieldReader values,
                                                                    std::uint32_t max_doc) {
  // The sum is widened to 64 bits first: in 32 bits a max_doc of 2^32 - 1 would wrap to 0 and any
  // column would pass. For offsets 0 2 2 5 the next check then asks for 5 values.
  TESSERA_TRY_VOID(check_column_covers(offsets, static_cast<std::uint64_t>(max_doc) + 1, "offsets"));
  // range() never yields an end above the offsets' maximum.
  TESSERA_TRY_VOID(check_column_covers(values, offsets.max_value(), "values"));
  return MultiValuedFastFieldReader(std::move(offsets), std::move(values));
}

// Needs doc below max_doc, so that entry doc + 1 is still among the offsets checked on opening.
// Offsets 0 2 2 5 give [2, 2) for document 1 and [2, 5) for document 2.
std::pair<std::uint64_t, std::uint64_t> MultiValuedFastFieldReader::range(std::uint32_t doc) const {
  const auto start = offsets_.get_val(doc);
  const auto end = offsets_.get_val(static_cast<std::uint64_t>(doc) + 1);
  // Callers subtract start from end as unsigned numbers, so a decreasing pair would wrap to a huge
  // count and a huge resize in get_vals. The second test holds the range to the maximum that
  // open() compared with the values column.
  if (end < start || end > offsets_.max_value()) return {start, start};
  return {start, end};
}

void MultiValuedFastFieldReader::get_vals(std::uint32_t doc, std::vector<std::uint64_t>& out) const {
  const auto [start, end] = range(doc);
  // get_range takes its count from the length of the span, so the vector must have its final size
  // before the call. A vector reused across documents keeps nothing of the previous one.
  out.resize(end - start);
  values_.get_range(start, out);
}

std::uint64_t MultiValuedFastFieldReader::num_vals(std::uint32_t doc) const {
  const auto [start, end] = range(doc);
  return end - start;
}

std::span<const std::uint8_t> BytesFastFieldReader::get_bytes(std::uint32_t doc) const {
  const auto start = offsets_.get_val(doc);
  const auto end = offsets_.get_val(static_cast<std::uint64_t>(doc) + 1);
  // The limit is the real byte length, because bytes_fast_field_reader checks the number of
  // offsets but not their largest value. The result is a view into the column's bytes, not a copy.
  if (end < start || end > values_.len()) return {};
  return values_.as_span().subspan(start, end - start);
}

Result<FastFieldReaders> FastFieldReaders::open(schema::Schema schema, const directory::FileSlice& file,
                                                std::uint32_t max_doc) {
  return FastFieldReaders(std::move(schema), TESSERA_TRY(directory::CompositeFile::open(file)), max_doc);
}

Result<directory::FileSlice> FastFieldReaders::sub_file(schema::Field field, std::uint64_t idx) const {
  auto slice = file_.open_sub_file_with_index(field.field_id(), idx);
  if (!slice) {
    return std::unexpected(
        TesseraError::schema_error(fmt::format("Field({}) data was not found", schema_.field_name(field))));
  }
  return std::move(*slice);
}

// Index 1 gets no length check here, since the number of values needed depends on the offsets.
// multi_fast_field_reader leaves that check to MultiValuedFastFieldReader::open.
Result<FastFieldReader> FastFieldReaders::fast_field_reader_with_idx(schema::Field field, std::uint64_t idx) const {
  auto reader = TESSERA_TRY(open_fast_field_reader(TESSERA_TRY(sub_file(field, idx))));
  // Sub-file 0 is read by document: a single-valued column, or offsets (whose extra
  // entry multi_fast_field_reader checks).
  if (idx == 0) TESSERA_TRY_VOID(check_column_covers(reader, max_doc_, "single-valued"));
  return reader;
}

Result<void> FastFieldReaders::fast_field_type_check(schema::Field field, FastValueType expected_type,
                                                     schema::Cardinality expected_cardinality) const {
  const auto& entry = schema_.entry_of(field);
  const auto name = core::debug_quoted(entry.name);
  FastValueType actual_type;
  // Stays empty for numeric types, whose cardinality comes from their options below. Facets fill
  // it in the switch and so skip the options lookup.
  std::optional<schema::Cardinality> actual_cardinality;
  switch (entry.type()) {
    case schema::Type::U64: actual_type = FastValueType::U64; break;
    case schema::Type::I64: actual_type = FastValueType::I64; break;
    case schema::Type::F64: actual_type = FastValueType::F64; break;
    case schema::Type::Date: actual_type = FastValueType::Date; break;
    // Facet columns hold term ordinals, several per document, so they pass only as multi-valued
    // U64.
    case schema::Type::Facet:
      actual_type = FastValueType::U64;
      actual_cardinality = schema::Cardinality::MultiValues;
      break;
    default: return std::unexpected(TesseraError::schema_error(fmt::format("Field {} is not a fast field.", name)));
  }
  if (!actual_cardinality) {
    const auto* options = entry.field_type.numeric_options();
    if (options == nullptr || !options->fast) {
      return std::unexpected(TesseraError::schema_error(fmt::format("Field {} is not a fast field.", name)));
    }
    actual_cardinality = *options->fast;
  }
  // Type is compared before cardinality, so a field that differs in both is reported by its type.
  if (actual_type != expected_type) {
    return std::unexpected(TesseraError::schema_error(fmt::format(
        "Field {} is of type {}, expected {}.", name, debug_name(actual_type), debug_name(expected_type))));
  }
  if (*actual_cardinality != expected_cardinality) {
    return std::unexpected(TesseraError::schema_error(
        fmt::format("Field {} is of cardinality {}, expected {}.", name, schema::debug_name(*actual_cardinality),
                    schema::debug_name(expected_cardinality))));
  }
  return {};
}

Result<MultiValuedFastFieldReader> FastFieldReaders::multi_fast_field_reader(schema::Field field) const {
  // Opened directly rather than through fast_field_reader_with_idx, whose check for index 0 asks
  // for one position fewer and would report a short offsets column as single-valued.
  auto offsets = TESSERA_TRY(open_fast_field_reader(TESSERA_TRY(sub_file(field, 0))));
  auto values = TESSERA_TRY(fast_field_reader_with_idx(field, 1));
  return MultiValuedFastFieldReader::open(std::move(offsets), std::move(values), max_doc_);
}

Result<BytesFastFieldReader> FastFieldReaders::bytes_fast_field_reader(schema::Field field) const {
  const auto& entry = schema_.entry_of(field);
  const auto* options = entry.field_type.bytes_options();
  if (options == nullptr) {
    return std::unexpected(TesseraError::schema_error(
        fmt::format("Fast field not available: '{}'", core::debug_quoted(entry.name))));
  }
  if (!options->fast) {
    return std::unexpected(
        TesseraError::schema_error(fmt::format("Field {} is not a fast field.", core::debug_quoted(entry.name))));
  }
  const auto offsets_file = TESSERA_TRY(sub_file(field, 0));
  const auto values_file = TESSERA_TRY(sub_file(field, 1));
  auto offsets = TESSERA_TRY(open_fast_field_reader(offsets_file));
  TESSERA_TRY_VOID(check_column_covers(offsets, static_cast<std::uint64_t>(max_doc_) + 1, "offsets"));
  // Sub-file 1 of a bytes field has no codec byte. Passing it to open_fast_field_reader would take
  // the first document's first byte for a codec id.
  auto values = TESSERA_TRY(from_io(values_file.read_bytes()));
  return BytesFastFieldReader(std::move(offsets), std::move(values));
}

}  // namespace tessera::fastfield
