// Damaged ".fast" files found by feeding mutated files to the readers. Each file in
// data/ starts with a 3-byte header (a mode byte, then max_doc as u16 LE); the rest is
// the composite body for the schema: single (u64, fast), multi (i64, fast, multi-valued),
// bytes (bytes, fast).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessera/directory/composite_file.h"
#include "tessera/directory/file_slice.h"
#include "tessera/fastfield/reader.h"
#include "tessera/schema/schema.h"
#include "tests/support/test_data.h"

namespace tessera::fastfield {
namespace {

using schema::Cardinality;
using schema::Field;
using schema::FieldEntry;
using schema::FieldType;
using schema::NumericOptions;

schema::Schema damaged_file_schema() {
  schema::SchemaBuilder b;
  b.append_field(FieldEntry::new_unchecked("single", FieldType::u64(NumericOptions{.fast = Cardinality::SingleValue})));
  b.append_field(FieldEntry::new_unchecked("multi", FieldType::i64(NumericOptions{.fast = Cardinality::MultiValues})));
  b.append_field(FieldEntry::new_unchecked("bytes", FieldType::bytes(schema::BytesOptions{.fast = true})));
  return std::move(b).finish();
}

struct DamagedFile {
  std::uint32_t max_doc = 0;
  std::vector<std::uint8_t> body;
};

DamagedFile load(const std::string& name) {
  auto bytes = ::tessera::testing::source_file_bytes("tests/tessera/fastfield/data/" + name);
  EXPECT_GE(bytes.size(), 3u) << name;
  if (bytes.size() < 3) return {};
  return {static_cast<std::uint32_t>(bytes[1] | (bytes[2] << 8)), {bytes.begin() + 3, bytes.end()}};
}

// Every reader either refuses the file or reads each document inside the column.
void read_everything(const FastFieldReaders& readers, std::uint32_t max_doc) {
  if (auto single = readers.fast_field_reader_with_idx(Field(0), 0)) {
    std::vector<std::uint64_t> all(max_doc);
    single->get_range(0, all);
    for (std::uint32_t d = 0; d < max_doc; ++d) EXPECT_EQ(single->get_val(d), all[d]);
  }
  if (auto multi = readers.multi_fast_field_reader(Field(1))) {
    std::vector<std::uint64_t> vals;
    for (std::uint32_t d = 0; d < max_doc; ++d) {
      multi->get_vals(d, vals);
      EXPECT_EQ(vals.size(), multi->num_vals(d));
    }
  }
  if (auto bytes = readers.bytes_fast_field_reader(Field(2))) {
    for (std::uint32_t d = 0; d < max_doc; ++d) EXPECT_LE(bytes->get_bytes(d).size(), bytes->values().len());
  }
}

TEST(DamagedFastFile, ColumnsShorterThanTheirOffsetsAreRefusedAtOpen) {
  const std::string files[] = {
      "fast-multivalue-huge-count.bin",          // offsets ask ~380 GB of a column without values
      "fast-multivalue-4gib-fill.bin",           // offsets ask 4 GB of a column without values
      "fast-bitpacked-wrapped-range.bin",        // offsets near 2^62 whose bit position wraps
      "fast-multilinear-values-past-blocks.bin", // 6 000 offsets over 5 000 values
  };
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    const auto file = load(name);
    auto composite = directory::CompositeFile::open(directory::FileSlice(file.body));
    ASSERT_TRUE(composite.has_value());
    const FastFieldReaders readers(damaged_file_schema(), std::move(*composite), file.max_doc);
    const auto multi = readers.multi_fast_field_reader(Field(1));
    ASSERT_FALSE(multi.has_value());
    EXPECT_EQ(multi.error().kind(), TesseraError::Kind::DataCorruption) << multi.error().message();
    read_everything(readers, file.max_doc);
  }
}

// A range read whose last bit position passes 2^64 takes the checked path, the one
// get_val takes, instead of loading from far beyond the column.
TEST(DamagedFastFile, RangeWhoseBitPositionWrapsReadsNothingOutside) {
  std::vector<std::uint8_t> column = {1};
  column.insert(column.end(), 16, 0xAB);
  common::append_le<std::uint64_t>(column, 0);           // min
  common::append_le<std::uint64_t>(column, UINT64_MAX);  // amplitude: width 64
  const auto reader = open_fast_field_reader(common::OwnedBytes(column));
  ASSERT_TRUE(reader.has_value());
  const std::uint64_t start = 0x3fffffffffffffffULL;
  std::vector<std::uint64_t> out(3, 7);
  reader->get_range(start, out);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], reader->get_val(start + i));
}

// The reads a segment of `max_doc` documents makes of each column, against what the
// column holds.
TEST(DamagedFastFile, EveryColumnMustCoverItsDocuments) {
  // Bitpacked, width 4, `values` values: 01 | packed | 7 zeros | min 0 | amplitude 15.
  auto bitpacked = [](std::size_t values) {
    std::vector<std::uint8_t> v = {1};
    v.insert(v.end(), (values * 4 + 7) / 8 + 7, 0);
    common::append_le<std::uint64_t>(v, 0);
    common::append_le<std::uint64_t>(v, 15);
    return *open_fast_field_reader(common::OwnedBytes(v));
  };
  EXPECT_EQ(bitpacked(3).num_positions(), 4u);  // whole bytes: 3 values take 2 bytes, room for 4
  EXPECT_TRUE(check_column_covers(bitpacked(4), 4, "single-valued").has_value());
  const auto short_column = check_column_covers(bitpacked(4), 5, "single-valued");
  ASSERT_FALSE(short_column.has_value());
  EXPECT_EQ(short_column.error().data_corruption()->comment,
            "fast field single-valued column holds 4 values, 5 are read");
  // Offsets of 4 documents (5 entries, maximum 15) over 15 values and over 14.
  EXPECT_TRUE(MultiValuedFastFieldReader::open(bitpacked(6), bitpacked(16), 4).has_value());
  EXPECT_FALSE(MultiValuedFastFieldReader::open(bitpacked(6), bitpacked(14), 4).has_value());
  EXPECT_FALSE(MultiValuedFastFieldReader::open(bitpacked(4), bitpacked(16), 4).has_value());
}

}  // namespace
}  // namespace tessera::fastfield
