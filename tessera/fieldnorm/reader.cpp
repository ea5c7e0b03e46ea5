/*
 * Builds readers over id bytes, either made in memory from lengths or read out of a segment's
 * composite file. Lengths pass through fieldnorm_to_id, so 51 becomes id 45 and reads back as 50.
 */
#include "tessera/fieldnorm/reader.h"

#include <vector>

#include <fmt/format.h>

namespace tessera::fieldnorm {

// Keeps no column: fieldnorm_id returns the one id before its range check, so num_docs only sets
// the reported count.
FieldNormReader FieldNormReader::constant(std::uint32_t num_docs, std::uint32_t length) {
  return FieldNormReader(num_docs, fieldnorm_to_id(length));
}

FieldNormReader FieldNormReader::for_test(std::span<const std::uint32_t> lengths) {
  std::vector<std::uint8_t> ids;
  ids.reserve(lengths.size());
  for (std::uint32_t length : lengths) ids.push_back(fieldnorm_to_id(length));
  return FieldNormReader(common::OwnedBytes(std::move(ids)));
}

Result<FieldNormReaders> FieldNormReaders::open(const directory::FileSlice& file) {
  auto composite = TESSERA_TRY(directory::CompositeFile::open(file));
  return FieldNormReaders(std::make_shared<const directory::CompositeFile>(std::move(composite)));
}

Result<std::optional<FieldNormReader>> FieldNormReaders::get_field(schema::Field field) const {
  const auto slice = data_->open_sub_file(field.field_id());
  if (!slice) return std::optional<FieldNormReader>();
  auto bytes = TESSERA_TRY(slice->read_bytes());
  return std::optional<FieldNormReader>(FieldNormReader(std::move(bytes)));
}

Result<std::optional<FieldNormReader>> FieldNormReaders::get_field(schema::Field field, std::uint32_t max_doc) const {
  auto reader = TESSERA_TRY(get_field(field));
  // A field without a sub-file passes unchecked. A short column must fail here, since fieldnorm_id
  // would read its absent documents as id 0.
  if (reader && reader->num_docs() != max_doc) {
    return std::unexpected(TesseraError::data_corruption(fmt::format(
        "field norms of field {} cover {} documents, the segment has {}", field.field_id(), reader->num_docs(),
        max_doc)));
  }
  return reader;
}

}  // namespace tessera::fieldnorm
