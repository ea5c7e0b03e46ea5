/*
 * Checks how field lengths are collected per document and written as columns of one-byte ids. A
 * writer made from a schema keeps a column for the fields that are indexed with norms; lengths are
 * recorded in ascending document order, gaps are padded with id 0, and the columns are serialized,
 * optionally in a new document order. Helpers write into memory and reopen the result through the
 * readers. The remaining tests cover memory accounting, write errors and the stop on a document
 * recorded twice.
 */
#include "tessera/fieldnorm/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tessera/fieldnorm/reader.h"
#include "tests/support/set_up.h"

namespace tessera::fieldnorm {
namespace {

using schema::Field;
using schema::FieldEntry;
using schema::FieldType;
using Bytes = std::vector<std::uint8_t>;

// The field is indexed whichever flag is given. A text field that is not indexed comes from
// default options instead, as the "raw" field does.
schema::TextOptions text(bool fieldnorms) {
  schema::TextOptions o;
  o.indexing = schema::TextFieldIndexing{};
  o.indexing->fieldnorms = fieldnorms;
  return o;
}

// Fields: 0 text with norms, 1 text without norms, 2 text not indexed,
// 3 u64 indexed with norms, 4 u64 with norms but not indexed, 5 facet,
// 6 json object, 7 bytes indexed with norms.
schema::NumericOptions numeric(bool indexed, bool fieldnorms) {
  schema::NumericOptions o;
  o.indexed = indexed;
  o.fieldnorms = fieldnorms;
  return o;
}

schema::BytesOptions bytes_indexed_with_norms() {
  schema::BytesOptions o;
  o.indexed = true;
  o.fieldnorms = true;
  return o;
}

// The order of the appends fixes the field numbers that the tests use, so a new field belongs at
// the end.
schema::Schema mixed_schema() {
  schema::SchemaBuilder b;
  b.append_field(FieldEntry::new_unchecked("body", FieldType::text(text(true))));
  b.append_field(FieldEntry::new_unchecked("title", FieldType::text(text(false))));
  b.append_field(FieldEntry::new_unchecked("raw", FieldType::text({})));
  b.append_field(FieldEntry::new_unchecked("n", FieldType::u64(numeric(true, true))));
  b.append_field(FieldEntry::new_unchecked("m", FieldType::u64(numeric(false, true))));
  b.append_field(FieldEntry::new_unchecked("tags", FieldType::facet({})));
  schema::JsonObjectOptions json;
  json.indexing = schema::TextFieldIndexing{};
  b.append_field(FieldEntry::new_unchecked("attrs", FieldType::json_object(json)));
  b.append_field(FieldEntry::new_unchecked("blob", FieldType::bytes(bytes_indexed_with_norms())));
  return std::move(b).finish();
}

// A file in memory that outlives the writer handle (the serializer owns and
// drops the handle).
class MemoryFile final : public common::TerminatingWrite {
 public:
  // Only references are kept, so both objects must outlive the serializer that owns this handle.
  MemoryFile(Bytes& bytes, bool& terminated) : bytes_(bytes), terminated_(terminated) {}
  IoResult<std::size_t> write(std::span<const std::uint8_t> b) override {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return b.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override {
    // Leaves a trace outside the handle, so that a caller can tell a properly closed file from one
    // merely written to.
    terminated_ = true;
    return {};
  }

 private:
  Bytes& bytes_;
  bool& terminated_;
};

Bytes serialize(const FieldNormsWriter& writer, std::optional<std::span<const std::uint32_t>> mapping) {
  Bytes bytes;
  bool terminated = false;
  // The writer takes over the serializer and closes it as well, which the check of terminated
  // confirms.
  EXPECT_TRUE(writer.serialize(FieldNormsSerializer::from_write(std::make_unique<MemoryFile>(bytes, terminated)),
                               mapping));
  EXPECT_TRUE(terminated);
  return bytes;
}

// Serialises a writer into memory and reopens the file.
FieldNormReaders write_and_open(const FieldNormsWriter& writer,
                                std::optional<std::span<const std::uint32_t>> mapping = std::nullopt) {
  auto readers = FieldNormReaders::open(directory::FileSlice(serialize(writer, mapping)));
  ::tessera::testing::require_set_up(readers);
  return std::move(*readers);
}

std::vector<std::uint8_t> ids_of(const FieldNormReaders& readers, Field field, std::uint32_t n) {
  // No document count is passed, so the column length is not checked here. An id beyond a short
  // column reads as 0.
  auto reader = readers.get_field(field);
  ::tessera::testing::require_set_up(reader);
  EXPECT_TRUE(reader->has_value());
  std::vector<std::uint8_t> ids;
  for (std::uint32_t d = 0; d < n; ++d) ids.push_back((*reader)->fieldnorm_id(d));
  return ids;
}

TEST(FieldNormsWriter, SelectsIndexedFieldsWithNorms) {
  // Field 1 is indexed without norms and field 4 has norms without an index, so neither setting is
  // enough alone.
  EXPECT_EQ(fields_with_fieldnorms(mixed_schema()), (std::vector<Field>{Field(0), Field(3), Field(7)}));
}

TEST(FieldNormsWriter, RecordsPadsAndRoundTrips) {
  const schema::Schema schema = mixed_schema();
  FieldNormsWriter writer(schema);
  writer.record(0, Field(0), 3);
  // Length 41 is not in the table and rounds down to 40.
  writer.record(2, Field(0), 41);  // doc 1 skipped: id 0
  // The first record for this field is document 1, so document 0 is padded. The length is one
  // below the last table value and therefore gets id 254, not 255.
  writer.record(1, Field(3), 2013265943);
  writer.record(0, Field(1), 7);   // no norms: ignored
  writer.record(0, Field(99), 7);  // outside the schema: ignored
  writer.fill_up_to_max_doc(4);

  const FieldNormReaders readers = write_and_open(writer);
  EXPECT_EQ(ids_of(readers, Field(0), 4), (Bytes{3, 0, 40, 0}));
  EXPECT_EQ(ids_of(readers, Field(3), 4), (Bytes{0, 254, 0, 0}));
  EXPECT_EQ(ids_of(readers, Field(7), 4), (Bytes{0, 0, 0, 0}));  // padded, never recorded
  for (std::uint32_t f : {1u, 2u, 4u, 5u, 6u}) {
    auto reader = readers.get_field(Field(f));
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->has_value()) << f;
  }
  // Missing padding would also read as 0 in ids_of. Passing the count 4 makes the lookup fail
  // unless the column really has four entries.
  const auto body = readers.get_field(Field(0), 4);
  ASSERT_TRUE(body && body->has_value());
  EXPECT_EQ((*body)->num_docs(), 4u);
  EXPECT_EQ((*body)->fieldnorm(2), 40u);
}

TEST(FieldNormsWriter, MappingWritesColumnsInTheNewOrder) {
  schema::SchemaBuilder b;
  b.append_field(FieldEntry::new_unchecked("body", FieldType::text(text(true))));
  const schema::Schema schema = std::move(b).finish();
  FieldNormsWriter writer(schema);
  writer.record(0, Field(0), 10);  // a
  writer.record(1, Field(0), 20);  // b
  writer.record(2, Field(0), 30);  // c
  // Position is the new document and value the old one: new 0 takes old 2, so lengths 10, 20, 30
  // come out as 30, 10, 20. Lengths up to 40 equal their ids, which lets the ids be compared
  // directly.
  const std::vector<std::uint32_t> new_to_old{2, 0, 1};
  const FieldNormReaders readers = write_and_open(writer, std::span<const std::uint32_t>(new_to_old));
  EXPECT_EQ(ids_of(readers, Field(0), 3), (Bytes{30, 10, 20}));
}

TEST(FieldNormsWriter, OnlyFacetOrJsonFieldsWriteNoSubFile) {
  schema::SchemaBuilder b;
  b.append_field(FieldEntry::new_unchecked("tags", FieldType::facet({})));
  b.append_field(FieldEntry::new_unchecked("attrs", FieldType::json_object({})));
  const schema::Schema schema = std::move(b).finish();
  FieldNormsWriter writer(schema);
  writer.fill_up_to_max_doc(5);
  // Without a column nothing is reserved or padded, so the estimate stays 0 even for five
  // documents.
  EXPECT_EQ(writer.mem_usage(5), 0u);
  EXPECT_EQ(serialize(writer, std::nullopt), (Bytes{0x80, 0x01, 0x00, 0x00, 0x00}));  // an empty composite file
}

TEST(FieldNormsWriter, MemUsageCountsColumnCapacity) {
  const schema::Schema schema = mixed_schema();
  FieldNormsWriter writer(schema);
  // A new writer already has room for 1000 ids in each of its three columns. The check is a lower
  // bound because a vector may reserve more than requested.
  EXPECT_GE(writer.mem_usage(0), 3u * 1000u);
  // Columns left short count at the bytes filling them up will take.
  writer.record(0, Field(0), 1);
  // The capacity of all three columns is still below 5000, so each counts as 5000 although only
  // one length was recorded.
  EXPECT_EQ(writer.mem_usage(5000), 3u * 5000u);
  writer.fill_up_to_max_doc(5000);
  EXPECT_GE(writer.mem_usage(5000), 3u * 5000u);
}

// Only write fails, while flush and terminate succeed, so an error seen by the test must have come
// from writing.
class FullDisk final : public common::TerminatingWrite {
 public:
  IoResult<std::size_t> write(std::span<const std::uint8_t>) override {
    return std::unexpected(IoError(IoErrorKind::Other, "disk full"));
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override { return {}; }
};

TEST(FieldNormsWriter, SerializeStopsAtTheFirstWriteError) {
  const schema::Schema schema = mixed_schema();
  FieldNormsWriter writer(schema);
  writer.fill_up_to_max_doc(3);
  auto written = writer.serialize(FieldNormsSerializer::from_write(std::make_unique<FullDisk>()), std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "disk full");
}

TEST(FieldNormsWriterDeathTest, RecordingADocumentTwiceStops) {
  const schema::Schema schema = mixed_schema();
  FieldNormsWriter writer(schema);
  // Recording document 3 first pads documents 0 to 2, leaving the column four entries long.
  writer.record(3, Field(0), 1);
  EXPECT_DEATH(writer.record(3, Field(0), 1), "Cannot register a given fieldnorm twice");
  // Document 1 was only padded, never recorded, but its place is taken all the same: lengths of a
  // field must arrive in ascending document order. The death check above ran in a child process,
  // so the writer here is unchanged.
  EXPECT_DEATH(writer.record(1, Field(0), 1), "Cannot register a given fieldnorm twice");
}

}  // namespace
}  // namespace tessera::fieldnorm
