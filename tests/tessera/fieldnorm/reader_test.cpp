/*
 * Checks how field length ids are read back, both from a constant reader or an array in memory and
 * from a serialized file. Files are built with the real serializer, then opened and asked for a
 * field's column. Damage to the file's table shows up on opening, a wrong column length only when
 * the field is requested with a document count.
 */
#include "tessera/fieldnorm/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tessera/fieldnorm/serializer.h"

namespace tessera::fieldnorm {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FieldNormReader, ConstantReportsOneIdForEveryDocument) {
  const FieldNormReader reader = FieldNormReader::constant(5, 1);
  EXPECT_TRUE(reader.is_constant());
  EXPECT_EQ(reader.num_docs(), 5u);
  for (std::uint32_t d = 0; d < 5; ++d) {
    EXPECT_EQ(reader.fieldnorm_id(d), 1);
    EXPECT_EQ(reader.fieldnorm(d), 1u);
  }
  // A length the table cannot hold reads back rounded down, like stored ones.
  EXPECT_EQ(FieldNormReader::constant(3, 41).fieldnorm(0), 40u);
}

TEST(FieldNormReader, ArrayReadsIdsAndStaysInsideItsBytes) {
  // 5 and 3096 are themselves table values, with ids 5 and 100, so they read back without
  // rounding.
  const std::vector<std::uint32_t> lengths{0, 5, 100, 3096};
  const FieldNormReader reader = FieldNormReader::for_test(lengths);
  EXPECT_FALSE(reader.is_constant());
  EXPECT_EQ(reader.num_docs(), 4u);
  EXPECT_EQ(reader.fieldnorm(1), 5u);
  EXPECT_EQ(reader.fieldnorm(3), 3096u);
  EXPECT_EQ(reader.fieldnorm_id(3), 100);
  // Beyond the column (a short column in a damaged file): id 0, no read past it.
  EXPECT_EQ(reader.fieldnorm_id(4), 0);
  EXPECT_EQ(reader.fieldnorm_id(1u << 30), 0);
}

Bytes fieldnorm_file(std::initializer_list<std::pair<std::uint32_t, Bytes>> columns) {
  auto file = std::make_unique<common::VecWriter>();
  // The pointer is taken before the move, which leaves file null. The bytes are read after close,
  // once the file is complete.
  common::VecWriter* bytes = file.get();
  auto serializer = FieldNormsSerializer::from_write(std::move(file));
  for (const auto& [field, ids] : columns) EXPECT_TRUE(serializer.serialize_field(schema::Field(field), ids));
  EXPECT_TRUE(std::move(serializer).close());
  return bytes->bytes();
}

TEST(FieldNormReaders, ColumnLengthCheckedAgainstTheSegment) {
  const auto readers = FieldNormReaders::open(directory::FileSlice(fieldnorm_file({{0, Bytes{1, 2, 3}}})));
  ASSERT_TRUE(readers);
  EXPECT_TRUE(readers->get_field(schema::Field(0), 3));
  // The column holds 3 ids; asking for 4 documents is an error rather than a shorter column.
  auto short_column = readers->get_field(schema::Field(0), 4);
  ASSERT_FALSE(short_column);
  EXPECT_EQ(short_column.error().kind(), TesseraError::Kind::DataCorruption);
  // An absent field is not an error, whatever the count.
  auto absent = readers->get_field(schema::Field(1), 4);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST(FieldNormReaders, DamagedFileIsAnError) {
  Bytes file = fieldnorm_file({{0, Bytes{1, 2, 3}}});
  // The table length stands at the end of the file, so changing the last byte is enough to make
  // open fail.
  file.back() = 0x7F;  // table length far beyond the body
  auto readers = FieldNormReaders::open(directory::FileSlice(file));
  ASSERT_FALSE(readers);
  EXPECT_EQ(readers.error().kind(), TesseraError::Kind::DataCorruption);
}

}  // namespace
}  // namespace tessera::fieldnorm
