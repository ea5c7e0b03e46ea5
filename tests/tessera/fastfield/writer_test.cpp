/*
 * Checks that documents become fast field columns and read back with the expected values, order
 * and layout. Tests built on the fixture make a writer from a schema, add documents, then either
 * look at the writer's state or serialize it into an in-memory file and reopen that through
 * readers. The other tests drive one bytes or multi-valued column writer directly and inspect its
 * two sub-files, offsets at index 0 and data at index 1. Numeric expectations are in the stored
 * u64 form, and a document order lists old document numbers by new position.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fast_test_util.h"
#include "tessera/common/order_preserving.h"
#include "tessera/fastfield/multivalue_serialize.h"
#include "tessera/fastfield/reader.h"
#include "tessera/fastfield/writer.h"
#include "tessera/schema/schema.h"
#include "tests/support/set_up.h"

namespace tessera::fastfield {
namespace {

using schema::Cardinality;
using schema::Document;
using schema::Field;
using schema::FieldEntry;
using schema::FieldType;
using schema::NumericOptions;
using testing::MemoryFastFile;
using testing::entry;
using testing::sub_file_bytes;

NumericOptions fast(Cardinality c) { return NumericOptions{.fast = c}; }

// Fields are numbered by their position in the entries, so Field(0) is the first entry passed in.
// num_docs has to match the documents the writer accepted, because finish hands it to the readers.
struct Fixture {
  schema::Schema schema;
  FastFieldsWriter writer;
  std::uint32_t num_docs = 0;
  explicit Fixture(std::vector<FieldEntry> entries) {
    schema::SchemaBuilder b;
    for (auto& e : entries) b.append_field(std::move(e));
    schema = std::move(b).finish();
    writer = FastFieldsWriter::from_schema(schema);
  }
  void add(const Document& doc) {
    // ASSERT_TRUE returns from this function alone: a refused document is reported and left out of
    // num_docs, while the calling test carries on.
    ASSERT_TRUE(writer.add_document(doc).has_value());
    ++num_docs;
  }
  // Serializes and reopens the ".fast" file.
  FastFieldReaders finish(const TermOrdinalMappings* mappings = nullptr,
                          std::optional<DocOrder> order = std::nullopt) {
    MemoryFastFile file;
    // EXPECT is needed here, since gtest's ASSERT macros cannot return from a function that has a
    // result.
    EXPECT_TRUE(writer.serialize(*file.serializer, mappings, order).has_value());
    return FastFieldReaders(schema, file.finish(), num_docs);
  }
};


// Reads the first n values of a single-valued field; the size of the output buffer tells get_range
// how many to fetch. Index 0 holds values only for such fields, as multi-valued and bytes fields
// keep their offsets there.
std::vector<std::uint64_t> column(const FastFieldReaders& readers, Field field, std::size_t n) {
  auto reader = readers.fast_field_reader_with_idx(field, 0);
  ::tessera::testing::require_set_up(reader);
  std::vector<std::uint64_t> out(n);
  reader->get_range(0, out);
  return out;
}

TEST(FastFieldsWriter, MissingI64IsTheStoredZeroAndEntersTheStatistics) {
  Fixture f({entry("f", FieldType::i64(fast(Cardinality::SingleValue)))});
  Document a, missing, c;
  a.add_i64(Field(0), -5);
  c.add_i64(Field(0), -1);
  f.add(a);
  f.add(missing);
  f.add(c);
  const auto& w = f.writer.single_value_writers()[0];
  // The stored form of an i64 flips the sign bit, so 0 becomes 2^63 and -5 becomes 2^63 - 5. The
  // document without a value counts as 0, which makes it the maximum here, above -1.
  const auto zero = 1ULL << 63;
  EXPECT_EQ(w.stats(), (FastFieldStats{common::i64_to_u64(-5), zero, 3}));
  EXPECT_EQ(column(f.finish(), Field(0), 3),
            (std::vector<std::uint64_t>{common::i64_to_u64(-5), zero, common::i64_to_u64(-1)}));
}

TEST(FastFieldsWriter, U64FieldWithoutValuesWritesZeros) {
  Fixture f({entry("f", FieldType::u64(fast(Cardinality::SingleValue)))});
  for (int i = 0; i < 4; ++i) f.add(Document());
  // Minimum and maximum coincide at 0, yet the count is still 4: documents without a value take a
  // place in the column.
  EXPECT_EQ(f.writer.single_value_writers()[0].stats(), (FastFieldStats{0, 0, 4}));
  EXPECT_EQ(column(f.finish(), Field(0), 4), (std::vector<std::uint64_t>{0, 0, 0, 0}));
}

TEST(FastFieldsWriter, TypedValuesInStoredForm) {
  Fixture f({entry("f", FieldType::f64(fast(Cardinality::SingleValue))),
             entry("d", FieldType::date(fast(Cardinality::SingleValue)))});
  Document doc;
  doc.add_f64(Field(0), -0.0);
  doc.add_f64(Field(0), 7.0);  // only the first value counts
  doc.add_date(Field(1), schema::DateTime::from_timestamp_nanos(-1));  // floors to -1 s
  f.add(doc);
  const auto readers = f.finish();
  // The sign bit of -0.0 is set, so all its bits are inverted: 0x8000000000000000 becomes
  // 0x7FFFFFFFFFFFFFFF, one below the stored form of +0.0.
  EXPECT_EQ(column(readers, Field(0), 1)[0], (1ULL << 63) - 1);
  // Rounding towards zero would have given 0 s for -1 ns, so this value tells the two roundings
  // apart.
  EXPECT_EQ(column(readers, Field(1), 1)[0], common::i64_to_u64(-1));
}

TEST(FastFieldsWriter, NonNumericValueRefusesTheDocument) {
  Fixture f({entry("n", FieldType::u64(fast(Cardinality::SingleValue))),
             entry("m", FieldType::u64(fast(Cardinality::MultiValues)))});
  Document doc;
  doc.add_u64(Field(0), 1);
  doc.add_text(Field(1), "x");
  // Field 0 holds a valid value and comes first, so the refusal must leave that column untouched
  // too. Otherwise the single-valued column would be one document ahead of the multi-valued one.
  const auto r = f.writer.add_document(doc);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), TesseraError::Kind::InvalidArgument);
  // The trailing space belongs to the expected message.
  EXPECT_EQ(*r.error().text(), "Expected a u64/i64/f64 field, got Str(\"x\") ");
  EXPECT_EQ(f.writer.single_value_writers()[0].val_count(), 0u);
  EXPECT_EQ(f.writer.multi_value_writers()[0].num_docs(), 0u);
}

TEST(FastFieldsWriter, BytesFieldKeepsOnlyTheFirstBytesValue) {
  Fixture f({entry("b", FieldType::bytes(schema::BytesOptions{.fast = true}))});
  Document doc;
  doc.add_text(Field(0), "ignored");
  doc.add_bytes(Field(0), std::vector<std::uint8_t>{1, 2});
  doc.add_bytes(Field(0), std::vector<std::uint8_t>{3});
  f.add(doc);
  const auto& w = f.writer.bytes_writers()[0];
  // The text value is passed over because of its type, {1, 2} is the first bytes value, and {3} is
  // dropped rather than appended.
  EXPECT_EQ(std::vector<std::uint8_t>(w.vals().begin(), w.vals().end()), (std::vector<std::uint8_t>{1, 2}));
}

TEST(FastFieldsWriter, DocumentOrderReordersEveryColumn) {
  Fixture f({entry("s", FieldType::u64(fast(Cardinality::SingleValue))),
             entry("m", FieldType::u64(fast(Cardinality::MultiValues))),
             entry("b", FieldType::bytes(schema::BytesOptions{.fast = true}))});
  // Document d gets the single value 10 + d, d + 1 multi-values starting at 100 * d, and d bytes.
  // The differing lengths reveal offsets that were not reordered together with their data.
  for (std::uint64_t d = 0; d < 3; ++d) {
    Document doc;
    doc.add_u64(Field(0), 10 + d);
    for (std::uint64_t k = 0; k <= d; ++k) doc.add_u64(Field(1), 100 * d + k);
    doc.add_bytes(Field(2), std::vector<std::uint8_t>(d, static_cast<std::uint8_t>(d)));
    f.add(doc);
  }
  // New document 0 is old document 2, new 1 is old 0 and new 2 is old 1, hence 12, 10, 11 in the
  // single-valued column.
  const std::vector<std::uint32_t> order = {2, 0, 1};
  const auto readers = f.finish(nullptr, DocOrder(order));
  EXPECT_EQ(column(readers, Field(0), 3), (std::vector<std::uint64_t>{12, 10, 11}));

  auto multi = readers.multi_fast_field_reader(Field(1));
  ASSERT_TRUE(multi.has_value());
  std::vector<std::uint64_t> vals;
  multi->get_vals(0, vals);
  EXPECT_EQ(vals, (std::vector<std::uint64_t>{200, 201, 202}));
  // The same vector is reused: get_vals replaces its contents, so nothing of the three earlier
  // values remains.
  multi->get_vals(1, vals);
  EXPECT_EQ(vals, (std::vector<std::uint64_t>{0}));
  multi->get_vals(2, vals);
  EXPECT_EQ(vals, (std::vector<std::uint64_t>{100, 101}));

  auto bytes = readers.bytes_fast_field_reader(Field(2));
  ASSERT_TRUE(bytes.has_value());
  // A document's byte count equals its old number, so the sizes 2, 0, 1 repeat the order itself.
  EXPECT_EQ(bytes->get_bytes(0).size(), 2u);
  EXPECT_EQ(bytes->get_bytes(1).size(), 0u);
  EXPECT_EQ(bytes->get_bytes(2).size(), 1u);
}

TEST(FastFieldsWriter, SchemaWithoutFastFieldsRegistersNothing) {
  Fixture f({entry("t", FieldType::text({})), entry("n", FieldType::u64({})),
             entry("b", FieldType::bytes(schema::BytesOptions{}))});
  Document doc;
  // A value for a field that is not fast must be accepted and ignored, not refused.
  doc.add_u64(Field(1), 5);
  f.add(doc);
  EXPECT_TRUE(f.finish().file().addresses().empty());
}

TEST(FastFieldsWriter, SubFilesInOrderSinglesThenMultisThenBytes) {
  // The schema order is the reverse of the expected file order, so columns written by field number
  // would fail. The facet field gets a multi-valued column without asking for one, and as it has
  // no values here, no term mapping is needed.
  Fixture f({entry("b", FieldType::bytes(schema::BytesOptions{.fast = true})),
             entry("facet", FieldType::facet({})),
             entry("s", FieldType::u64(fast(Cardinality::SingleValue)))});
  Document doc;
  doc.add_u64(Field(2), 1);
  doc.add_bytes(Field(0), std::vector<std::uint8_t>{9});
  f.add(doc);
  const auto readers = f.finish(nullptr);
  auto start = [&](std::uint32_t field, std::uint64_t idx) {
    return readers.file().open_sub_file_with_index(field, idx)->start();
  };
  EXPECT_LT(start(2, 0), start(1, 0));
  EXPECT_LT(start(1, 0), start(1, 1));
  // The strict comparison also shows that a values column without values still takes up bytes.
  EXPECT_LT(start(1, 1), start(0, 0));
  EXPECT_LT(start(0, 0), start(0, 1));
}

TEST(BytesColumns, ExactSubFiles) {
  BytesFastFieldWriter w(Field(0));
  w.add_doc(std::vector<std::uint8_t>{0xAA, 0xBB});
  w.add_doc({});
  w.add_doc(std::vector<std::uint8_t>{1, 2, 3});
  MemoryFastFile file;
  ASSERT_TRUE(bytes_fast_field_writer_serialize(w, *file.serializer, std::nullopt).has_value());
  const auto composite = file.finish();
  // Lengths 2, 0 and 3 give the offsets 0, 2, 2, 5, one more than there are documents. At 3 bits
  // each, lowest bits first, they pack into 0x0A90, stored low byte first. The closing eight bytes
  // hold 5, the last offset.
  std::vector<std::uint8_t> offsets = {0x01, 0x90, 0x0A};
  offsets.insert(offsets.end(), 7 + 8, 0);
  offsets.insert(offsets.end(), {5, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(sub_file_bytes(composite, 0, 0), offsets);
  EXPECT_EQ(sub_file_bytes(composite, 0, 1), (std::vector<std::uint8_t>{0xAA, 0xBB, 1, 2, 3}));
}

TEST(BytesColumns, NoBytesAtAll) {
  BytesFastFieldWriter w(Field(0));
  w.add_doc({});
  MemoryFastFile file;
  ASSERT_TRUE(bytes_fast_field_writer_serialize(w, *file.serializer, std::nullopt).has_value());
  const auto composite = file.finish();
  // Both offsets are 0, so there are no packed bits to store and 24 bytes remain.
  std::vector<std::uint8_t> offsets(24, 0);
  offsets[0] = 1;
  EXPECT_EQ(sub_file_bytes(composite, 0, 0), offsets);
  // The data sub-file exists but is empty, as bytes are written raw and not as a numeric column.
  EXPECT_TRUE(sub_file_bytes(composite, 0, 1).empty());
}

TEST(MultiValuedColumns, FacetOrdinalsOfADocumentComeOutAscending) {
  MultiValuedFastFieldWriter w(Field(3), true);
  // next_doc opens a document and add_val adds to the one opened last, so two calls in a row leave
  // document 1 empty.
  w.next_doc();
  for (const auto id : {7, 3, 5}) w.add_val(id);
  w.next_doc();
  w.next_doc();
  w.add_val(3);
  // Ids 7, 3, 5 map to ordinals 0, 2, 1 in insertion order, so the ascending result requires
  // sorting after the mapping. Sorting by id first would give 2, 1, 0.
  const TermOrdinalMap mapping = {{7, 0}, {3, 2}, {5, 1}};
  MemoryFastFile file;
  ASSERT_TRUE(multivalue_fast_field_writer_serialize(w, *file.serializer, &mapping, std::nullopt).has_value());
  const auto composite = file.finish();
  auto offsets = open_fast_field_reader(common::OwnedBytes(sub_file_bytes(composite, 3, 0)));
  auto values = open_fast_field_reader(common::OwnedBytes(sub_file_bytes(composite, 3, 1)));
  ASSERT_TRUE(offsets && values);
  const auto opened = MultiValuedFastFieldReader::open(std::move(*offsets), std::move(*values), 3);
  ASSERT_TRUE(opened.has_value());
  const auto& reader = *opened;
  std::vector<std::uint64_t> vals;
  reader.get_vals(0, vals);
  EXPECT_EQ(vals, (std::vector<std::uint64_t>{0, 1, 2}));
  reader.get_vals(1, vals);
  EXPECT_TRUE(vals.empty());
  reader.get_vals(2, vals);
  EXPECT_EQ(vals, (std::vector<std::uint64_t>{2}));
  // The largest ordinal stored is 2; the 3 comes from the size of the mapping.
  EXPECT_EQ(reader.values().max_value(), 3u);  // amplitude = number of terms
}

TEST(MultiValuedColumns, ValuesKeepInsertionOrderAndFollowTheDocumentOrder) {
  MultiValuedFastFieldWriter w(Field(0), false);
  w.next_doc();
  w.add_val(50);
  w.next_doc();
  w.add_val(40);
  w.add_val(30);
  // Old document 1 with {40, 30} comes first, then old document 0 with {50}. This gives offsets 0,
  // 2, 3 and values 40, 30, 50, with no sorting inside a document.
  const std::vector<std::uint32_t> order = {1, 0};
  MemoryFastFile file;
  ASSERT_TRUE(multivalue_fast_field_writer_serialize(w, *file.serializer, nullptr, DocOrder(order)).has_value());
  const auto composite = file.finish();
  auto offsets = open_fast_field_reader(common::OwnedBytes(sub_file_bytes(composite, 0, 0)));
  auto values = open_fast_field_reader(common::OwnedBytes(sub_file_bytes(composite, 0, 1)));
  ASSERT_TRUE(offsets && values);
  // Three places suit both reads: two documents have three offsets, and there are three values in
  // all.
  std::vector<std::uint64_t> got(3);
  offsets->get_range(0, got);
  EXPECT_EQ(got, (std::vector<std::uint64_t>{0, 2, 3}));
  values->get_range(0, got);
  EXPECT_EQ(got, (std::vector<std::uint64_t>{40, 30, 50}));
  EXPECT_EQ(values->min_value(), 30u);
}

TEST(MultiValuedColumns, NoValuesInAnyDocument) {
  MultiValuedFastFieldWriter w(Field(0), false);
  w.next_doc();
  w.next_doc();
  MemoryFastFile file;
  ASSERT_TRUE(multivalue_fast_field_writer_serialize(w, *file.serializer, nullptr, std::nullopt).has_value());
  const auto composite = file.finish();
  std::vector<std::uint8_t> empty_column(24, 0);
  empty_column[0] = 1;
  // Three zero offsets and a column of no values end up as the same bytes. Unlike the raw data of
  // a bytes field, the values sub-file is not empty.
  EXPECT_EQ(sub_file_bytes(composite, 0, 0), empty_column);
  EXPECT_EQ(sub_file_bytes(composite, 0, 1), empty_column);
}

TEST(MultiValuedColumnsDeathTest, MissingTermOrdinalStops) {
  MultiValuedFastFieldWriter w(Field(0), true);
  w.next_doc();
  w.add_val(42);
  // Id 42 has no entry in the mapping, and serializing then ends the process instead of returning
  // an error.
  const TermOrdinalMap mapping = {{1, 0}};
  EXPECT_DEATH(
      {
        MemoryFastFile file;
        (void)multivalue_fast_field_writer_serialize(w, *file.serializer, &mapping, std::nullopt);
      },
      "Missing term ordinal");
}

}  // namespace
}  // namespace tessera::fastfield
