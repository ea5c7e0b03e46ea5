/*
 * Checks that fast field readers hand out only columns that match the schema, and that damaged
 * column bytes give an error or harmless values. The schema tests go through FastFieldsWriter, an
 * in-memory composite file and FastFieldReaders, in that order, with one schema shared by writer
 * and readers. The damage tests skip the writer and lay out column bytes by hand, so they depend
 * on the exact on-disk layout and must change along with it. The last test merges columns of two
 * segments through lists of surviving documents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "fast_test_util.h"
#include "tessera/common/endian.h"
#include "tessera/common/vint.h"
#include "tessera/fastfield/merge_sources.h"
#include "tessera/fastfield/reader.h"
#include "tessera/fastfield/writer.h"
#include "tessera/schema/schema.h"
#include "tests/support/set_up.h"

namespace tessera::fastfield {
namespace {

using schema::Cardinality;
using schema::Field;
using schema::FieldEntry;
using schema::FieldType;
using schema::NumericOptions;
using testing::MemoryFastFile;
using testing::entry;

// Field(n) in the tests is the n-th entry passed here, since ids follow the order of append_field.
// The documents added are empty, so single-valued columns hold defaults and multi-valued ones hold
// offsets without values.
FastFieldReaders readers_for(std::vector<FieldEntry> entries, std::size_t num_docs = 2) {
  schema::SchemaBuilder b;
  for (auto& e : entries) b.append_field(std::move(e));
  auto schema = std::move(b).finish();
  auto writer = FastFieldsWriter::from_schema(schema);
  for (std::size_t d = 0; d < num_docs; ++d) EXPECT_TRUE(writer.add_document(schema::Document()).has_value());
  MemoryFastFile file;
  EXPECT_TRUE(writer.serialize(*file.serializer, nullptr, std::nullopt).has_value());
  // finish() closes the serializer, so it can only run after the writer has serialized. The
  // document count must match the number added above, because the readers are opened for that many
  // documents.
  return FastFieldReaders(schema, file.finish(), static_cast<std::uint32_t>(num_docs));
}


std::string schema_error_text(const Result<void>& r) {
  if (r) return "ok";
  EXPECT_EQ(r.error().kind(), TesseraError::Kind::SchemaError);
  // Prefers the bare text of the error, falling back to the full message when there is none.
  return r.error().text() ? *r.error().text() : r.error().message();
}

TEST(FastFieldReaders, TypeAndCardinalityChecks) {
  const auto readers = readers_for({
      entry("f", FieldType::u64(NumericOptions{.fast = Cardinality::SingleValue})),
      entry("facet", FieldType::facet({})),
      entry("t", FieldType::text({})),
      entry("slow", FieldType::i64(NumericOptions{.indexed = true, .fast = std::nullopt})),
      entry("m", FieldType::date(NumericOptions{.fast = Cardinality::MultiValues})),
  });
  struct Case {
    std::uint32_t field;
    FastValueType type;
    Cardinality cardinality;
    std::string expected;
  };
  // Being fast is checked first, then the type, then the cardinality: field 4 differs from the
  // request in both type and cardinality, and the type is what gets reported. A facet field counts
  // as a multi-valued U64 without any option being set.
  const Case cases[] = {
      {0, FastValueType::U64, Cardinality::SingleValue, "ok"},
      {0, FastValueType::I64, Cardinality::SingleValue, "Field \"f\" is of type U64, expected I64."},
      {0, FastValueType::U64, Cardinality::MultiValues,
       "Field \"f\" is of cardinality SingleValue, expected MultiValues."},
      {1, FastValueType::U64, Cardinality::MultiValues, "ok"},
      {1, FastValueType::U64, Cardinality::SingleValue,
       "Field \"facet\" is of cardinality MultiValues, expected SingleValue."},
      {2, FastValueType::U64, Cardinality::SingleValue, "Field \"t\" is not a fast field."},
      {3, FastValueType::I64, Cardinality::SingleValue, "Field \"slow\" is not a fast field."},
      {4, FastValueType::Date, Cardinality::MultiValues, "ok"},
      {4, FastValueType::F64, Cardinality::SingleValue, "Field \"m\" is of type Date, expected F64."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(schema_error_text(readers.fast_field_type_check(Field(c.field), c.type, c.cardinality)), c.expected);
  }
}

TEST(FastFieldReaders, MissingSubFile) {
  const auto readers = readers_for({entry("f", FieldType::u64(NumericOptions{.fast = Cardinality::SingleValue}))});
  ASSERT_TRUE(readers.fast_field_reader_with_idx(Field(0), 0).has_value());
  // A single-valued field writes just sub-file 0, so index 1 is absent.
  const auto r = readers.fast_field_reader_with_idx(Field(0), 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), TesseraError::Kind::SchemaError);
  EXPECT_EQ(*r.error().text(), "Field(f) data was not found");
  // A multi-valued reader needs a values column beside its offsets, so on this field it fails on
  // the missing sub-file, not with a cardinality message.
  const auto multi = readers.multi_fast_field_reader(Field(0));
  ASSERT_FALSE(multi.has_value());
  EXPECT_EQ(*multi.error().text(), "Field(f) data was not found");
}

TEST(FastFieldReaders, BytesReaderChecks) {
  const auto readers = readers_for({
      entry("f", FieldType::u64(NumericOptions{.fast = Cardinality::SingleValue})),
      entry("slow", FieldType::bytes(schema::BytesOptions{})),
      entry("b", FieldType::bytes(schema::BytesOptions{.fast = true})),
  });
  // Two refusals are told apart: "f" is fast but not a bytes field, "slow" is a bytes field but
  // not fast.
  auto text_of = [&](std::uint32_t f) {
    auto r = readers.bytes_fast_field_reader(Field(f));
    return r ? std::string("ok") : *r.error().text();
  };
  EXPECT_EQ(text_of(0), "Fast field not available: '\"f\"'");
  EXPECT_EQ(text_of(1), "Field \"slow\" is not a fast field.");
  EXPECT_EQ(text_of(2), "ok");
  auto bytes = readers.bytes_fast_field_reader(Field(2));
  // Document 1 is the last of the two, so its end comes from the closing offset after all
  // documents.
  EXPECT_TRUE(bytes->get_bytes(1).empty());
}

TEST(FastFieldReaders, LastDocumentReadsTheTotal) {
  schema::SchemaBuilder b;
  b.append_field(entry("m", FieldType::u64(NumericOptions{.fast = Cardinality::MultiValues})));
  auto schema = std::move(b).finish();
  auto writer = FastFieldsWriter::from_schema(schema);
  schema::Document d0, d1;
  // The values per document are {4}, {} and {6, 5}, which makes the offsets 0, 1, 1, 3. Three
  // documents need four entries, and the last document ends at the final one, the total.
  d0.add_u64(Field(0), 4);
  d1.add_u64(Field(0), 6);
  d1.add_u64(Field(0), 5);
  ASSERT_TRUE(writer.add_document(d0).has_value());
  ASSERT_TRUE(writer.add_document(schema::Document()).has_value());
  ASSERT_TRUE(writer.add_document(d1).has_value());
  MemoryFastFile file;
  ASSERT_TRUE(writer.serialize(*file.serializer, nullptr, std::nullopt).has_value());
  const FastFieldReaders readers(schema, file.finish(), 3);
  ASSERT_TRUE(readers.fast_field_type_check(Field(0), FastValueType::U64, Cardinality::MultiValues).has_value());
  const auto multi = readers.multi_fast_field_reader(Field(0));
  ASSERT_TRUE(multi.has_value());
  // The leftover 99 shows that get_vals replaces the contents of the vector instead of appending
  // to them.
  std::vector<std::uint64_t> vals = {99};
  multi->get_vals(1, vals);
  EXPECT_TRUE(vals.empty());
  multi->get_vals(2, vals);
  // Values keep the order in which they were added; they are not sorted.
  EXPECT_EQ(vals, (std::vector<std::uint64_t>{6, 5}));
  EXPECT_EQ(multi->num_vals(0), 1u);
}

// Damaged columns are errors, never reads outside the bytes.
TEST(OpenFastFieldReader, DamagedColumns) {
  auto bytes_of = [](std::initializer_list<std::uint8_t> head, std::size_t zeros) {
    std::vector<std::uint8_t> v(head);
    v.insert(v.end(), zeros, 0);
    return v;
  };
  // A MultiLinearInterpol footer: num_vals 1, min, max, then `rest`, with its length.
  auto multilinear = [](std::vector<std::uint8_t> rest, std::optional<std::uint32_t> length = std::nullopt) {
    std::vector<std::uint8_t> v = {3};
    v.insert(v.end(), 7, 0);  // padding
    std::vector<std::uint8_t> footer;
    common::append_le<std::uint64_t>(footer, 1);
    common::append_le<std::uint64_t>(footer, 0);
    common::append_le<std::uint64_t>(footer, 0);
    footer.insert(footer.end(), rest.begin(), rest.end());
    v.insert(v.end(), footer.begin(), footer.end());
    // The length can be overridden, so a footer that is otherwise well formed can claim a wrong
    // size.
    common::append_le<std::uint32_t>(v, length.value_or(static_cast<std::uint32_t>(footer.size())));
    return v;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    TesseraError::Kind kind;
    std::string text;  // comment of DataCorruption, message of IoError
  };
  // A Bitpacked column ends in 16 bytes of min and amplitude, so 15 zeros after the id are one too
  // few. In the block count the high bit marks the last byte: 0x81 is a complete 1, 0x80 a
  // complete 0, which cannot hold the one value, and 0x01 asks for a further byte that is not
  // there. In "fixed fields cut" the last four bytes give a footer length of 5, less than the 8
  // bytes of num_vals.
  const Case cases[] = {
      {"empty", {}, TesseraError::Kind::DataCorruption, "empty fast field column"},
      {"unknown id", bytes_of({9}, 24), TesseraError::Kind::DataCorruption,
       "unknown fastfield id 9. Data corrupted or using old tessera version."},
      {"id 0", bytes_of({0}, 24), TesseraError::Kind::DataCorruption,
       "unknown fastfield id 0. Data corrupted or using old tessera version."},
      {"bitpacked short", bytes_of({1}, 15), TesseraError::Kind::DataCorruption, ""},
      {"linear short", bytes_of({2}, 55), TesseraError::Kind::DataCorruption, ""},
      {"multilinear footer length too large", multilinear({0x81}, 1000), TesseraError::Kind::DataCorruption, ""},
      {"multilinear count cut", multilinear({0x01}), TesseraError::Kind::IoError,
       "Reach end of buffer while reading VInt"},
      {"multilinear record cut", multilinear({0x81, 1, 2, 3}), TesseraError::Kind::IoError,
       "failed to fill whole buffer"},
      {"multilinear fixed fields cut", bytes_of({3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}, 0),
       TesseraError::Kind::IoError, "failed to fill whole buffer"},
      {"multilinear wrong block count", multilinear({0x80}), TesseraError::Kind::DataCorruption, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = open_fast_field_reader(common::OwnedBytes(c.bytes));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    // An empty text means that only the kind of error is fixed for this case, not its wording.
    if (c.text.empty()) continue;
    // The wording sits in a different place for each kind, so the accessor has to match the kind
    // checked just above.
    if (c.kind == TesseraError::Kind::DataCorruption) {
      EXPECT_EQ(r.error().data_corruption()->comment, c.text);
    } else {
      EXPECT_EQ(r.error().io_error()->message(), c.text);
    }
  }
}

TEST(OpenFastFieldReader, BlockRecordPastTheDataIsCorruption) {
  std::vector<std::uint8_t> v = {3};
  v.insert(v.end(), 7, 0);
  std::vector<std::uint8_t> footer;
  common::append_le<std::uint64_t>(footer, 1);
  common::append_le<std::uint64_t>(footer, 0);
  common::append_le<std::uint64_t>(footer, 0);
  common::vint_append(1, footer);
  // Count, record and footer length all agree with one value in one block; just the start offset
  // of 1000 is wrong, as no more than 7 padding bytes precede the footer. The error therefore has
  // to come from comparing the record with the data.
  MultiLinearBlock{.data_start_offset = 1000, .num_bits = 8}.encode_to(footer);
  v.insert(v.end(), footer.begin(), footer.end());
  common::append_le<std::uint32_t>(v, static_cast<std::uint32_t>(footer.size()));
  const auto r = open_fast_field_reader(common::OwnedBytes(v));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), TesseraError::Kind::DataCorruption);
}

// Offsets that contradict the bytes read as an empty value.
TEST(BytesFastFieldReader, InconsistentOffsetsGiveEmptyValues) {
  std::vector<std::uint8_t> offsets = {1, 0x0A};  // 2 entries, width 4: 10, 0
  offsets.insert(offsets.end(), 7, 0);
  common::append_le<std::uint64_t>(offsets, 0);
  // Amplitude 10 gives the width of 4 bits, so the low half of 0x0A is entry 0 and the high half
  // is entry 1.
  common::append_le<std::uint64_t>(offsets, 10);
  auto reader = open_fast_field_reader(common::OwnedBytes(offsets));
  ASSERT_TRUE(reader.has_value());
  // Document 0 would run from 10 to 0 over three bytes; in unsigned arithmetic 0 - 10 wraps to a
  // huge length, so the order has to be checked before subtracting.
  const BytesFastFieldReader bytes(std::move(*reader), common::OwnedBytes(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(bytes.get_bytes(0).empty());  // end below start
}

}  // namespace
}  // namespace tessera::fastfield

namespace tessera::fastfield {
namespace {

// A column whose packed data was cut short reads zero bits past the cut, by
// get_val and get_range alike, instead of reading beyond the bytes.
TEST(OpenFastFieldReader, PackedDataCutShortReadsZeroBits) {
  std::vector<std::uint8_t> column = {1, 0xFF};  // one data byte, no padding
  common::append_le<std::uint64_t>(column, 100);  // min
  common::append_le<std::uint64_t>(column, 15);   // amplitude: width 4
  const auto reader = open_fast_field_reader(common::OwnedBytes(column));
  ASSERT_TRUE(reader.has_value());
  std::vector<std::uint64_t> got(4);
  reader->get_range(0, got);
  // The byte 0xFF holds two entries of 15, giving 100 + 15 = 115. Entries 2 and 3 lie past it,
  // read as zero bits and so come out as the minimum, 100.
  EXPECT_EQ(got, (std::vector<std::uint64_t>{115, 115, 100, 100}));
  EXPECT_EQ(reader->get_val(1), 115u);
  EXPECT_EQ(reader->get_val(3), 100u);
}

}  // namespace
}  // namespace tessera::fastfield


namespace tessera::fastfield {
namespace {

// Two segments' columns merged through the surviving documents.
TEST(MergeSources, StatisticsAndMergedColumnFromTwoSegments) {
  // Each segment's column is written and reopened on its own. The values must not be empty,
  // because the iterators from minmax_element are dereferenced.
  auto column = [](std::vector<std::uint64_t> values) {
    MemoryFastFile file;
    VecValueSource source(values);
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    EXPECT_TRUE(
        file.serializer->serialize_fast_column(Field(0), {*lo, *hi, values.size()}, source).has_value());
    auto reader = open_fast_field_reader(*file.finish().open_sub_file(0));
    ::tessera::testing::require_set_up(reader);
    return std::move(*reader);
  };
  const std::vector<FastFieldReader> readers = {column({5, 1, 9}), column({20, 3, 7, 8})};
  const std::vector<std::uint32_t> alive0 = {0, 2};
  const std::vector<std::uint32_t> alive1 = {2, 3};
  // The starting pair, largest u64 as minimum and 0 as maximum, gives way to whatever value is
  // read first. Documents 0 and 2 hold 5 and 9; the 1 of the dropped document does not count.
  auto [lo, hi] = widen_min_max(readers[0], alive0, ~0ULL, 0);
  // The first result is carried on, so the second segment can only widen it. Its survivors 7 and 8
  // lie inside 5 to 9, and the dropped 20 and 3 leave no trace.
  std::tie(lo, hi) = widen_min_max(readers[1], alive1, lo, hi);
  EXPECT_EQ(lo, 5u);
  EXPECT_EQ(hi, 9u);
  // Each pair is a document and then its segment, in the order of the merged column: {2, 1} is
  // document 2 of the second segment, value 7.
  const std::vector<DocAddressInSegment> docs = {{0, 0}, {2, 0}, {2, 1}, {3, 1}};
  const SegmentsValueSource source(readers, docs);
  std::vector<std::uint64_t> merged(4);
  source.get_range(0, merged);
  EXPECT_EQ(merged, (std::vector<std::uint64_t>{5, 9, 7, 8}));
}

}  // namespace
}  // namespace tessera::fastfield
