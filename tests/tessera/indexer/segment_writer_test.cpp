/*
 * Writes documents through SegmentWriter and checks the finished segment by reading it back. Most
 * tests pass their documents to write_segment, which returns the segment's meta and opstamps, and
 * compare the result of dump_segment with expected postings, norms, fast values and stored
 * documents. Others drive a writer directly to check its budget, its memory figure and the errors
 * of add_document and finalize. Two tests with generated documents use a fixed seed: one pins the
 * bytes of the files, the other compares the dump with a model built alongside.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tessera/common/crc32.h"
#include "tessera/fieldnorm/code.h"
#include "tessera/json/reader.h"
#include "tessera/indexer/segment_writer.h"
#include "tessera/index/segment_component.h"
#include "tessera/indexer/sort_mapping.h"
#include "tessera/schema/facet.h"
#include "tessera/tokenizer/pre_tokenized_string.h"
#include "tests/support/test_data.h"
#include "tests/tessera/indexer/indexer_fixture.h"

namespace tessera::indexer {
namespace {

using schema::Document;
using schema::Field;
using testing::Posting;

using namespace testing;  // the fields of the test schema

using ::tessera::testing::text_bytes;

// The rows fit this rule: the largest power of two whose 16-fold is below a third of the budget,
// up to 524'288. For example 98'307 / 3 = 32'769 is just above 2'048 * 16 = 32'768, while 98'306 /
// 3 = 32'768 is not and gives 1'024.
TEST(SegmentWriterBudget, TermTableSlotsFromTheBudget) {
  const struct {
    std::size_t budget;
    std::size_t slots;
  } rows[] = {
      {49'155, 1'024},          {98'306, 1'024},          {98'307, 2'048},          {12'582'915, 262'144},
      {25'165'826, 262'144},    {25'165'827, 524'288},    {256'000'000, 524'288},
  };
  for (const auto& row : rows) {
    auto slots = compute_initial_table_size(row.budget);
    ASSERT_TRUE(slots) << row.budget;
    EXPECT_EQ(*slots, row.slots) << row.budget;
  }
  // One byte below the first row: a third is 16'384, no longer above 1'024 * 16, and fewer slots
  // are not offered.
  auto too_small = compute_initial_table_size(49'154);
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error().kind(), TesseraError::Kind::InvalidArgument);
  EXPECT_EQ(*too_small.error().text(),
            "per thread memory budget (=49154) is too small. Raise the memory budget or lower the number of threads.");
}

class SegmentWriterTest : public ::testing::Test {
 protected:
  testing::TestIndex index{indexer_test_schema()};

  // Dumped postings are keyed by field number and raw term bytes, and a posting holds the
  // document, the term frequency and the positions. The numbers used below are 0 for kTitle, 1 for
  // kSize, 2 for kTag, 4 for kSecret, 5 for kCat, 6 for kBlob and 8 for kAttrs.
  testing::SegmentDump write(const std::vector<Document>& docs) {
    auto written = testing::write_segment(*index, docs);
    return testing::dump_segment(*index, written.meta);
  }
};

TEST_F(SegmentWriterTest, TooSmallABudgetOpensNothing) {
  auto segment = index::create_segment(*index);
  ASSERT_TRUE(segment);
  auto writer = SegmentWriter::for_segment(49'154, *segment, index->schema());
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().kind(), TesseraError::Kind::InvalidArgument);
  // The store is the first file a serializer opens for an unsorted index, so its absence shows
  // that the budget is checked before any opening.
  EXPECT_FALSE(std::filesystem::exists(index.dir.path() / segment->relative_path(SegmentComponent::Store)));
}

TEST_F(SegmentWriterTest, MemoryUsageCountsTheTermTableFromCapacities) {
  auto small_segment = index::create_segment(*index);
  auto large_segment = index::create_segment(*index);
  auto small = SegmentWriter::for_segment(49'155, *small_segment, index->schema());
  auto large = SegmentWriter::for_segment(256'000'000, *large_segment, index->schema());
  ASSERT_TRUE(small && large);
  // Everything but the table is the same for two fresh writers of one schema: its
  // 8-byte slots and the list of filled slots, room for half of them.
  EXPECT_EQ(large->mem_usage() - small->mem_usage(), (524'288u - 1'024u) * 8u + (524'288u - 1'024u) / 2 * 4u);
  // At least the table and one postings arena page.
  EXPECT_GE(small->mem_usage(), 1'024u * 8u + 1'048'576u);

  // Stored text is counted while its block is open, and terms go to the arena.
  const std::size_t before = small->mem_usage();
  Document doc;
  // 10'000 bytes stay below the block sizes around 16'384 tried further down, so the block is
  // still open when the usage is read.
  doc.add_text(kNote, std::string(10'000, 'x'));
  ASSERT_TRUE(small->add_document({0, doc}));
  EXPECT_GE(small->mem_usage(), before + 10'000);
}

// A flush comes from the counted figure alone: every new term's key and what finalize
// will need to sort it must be in it, or a writer of many distinct terms outgrows its
// budget long before it flushes.
TEST_F(SegmentWriterTest, MemoryUsageCountsEachNewTermsKeyAndItsSorting) {
  auto segment = index::create_segment(*index);
  auto writer = SegmentWriter::for_segment(256'000'000, *segment, index->schema());
  ASSERT_TRUE(writer);
  const std::size_t before = writer->mem_usage();
  constexpr std::size_t kWordLen = 30;
  std::uint32_t next_word = 0;
  for (std::uint64_t d = 0; d < 1'000; ++d) {
    std::string text;
    for (int w = 0; w < 100; ++w, ++next_word) {
      // Writes the counter in base 26, lowest digit first, padded with 'a' to 30 letters, so no
      // two words are equal. 27 gives "bb" followed by 28 times 'a'.
      for (std::uint32_t n = next_word, c = 0; c < kWordLen; ++c, n /= 26) text += static_cast<char>('a' + n % 26);
      text += ' ';
    }
    Document doc;
    // This field is indexed but not stored, so the growth cannot come from stored text.
    doc.add_text(kSecret, std::move(text));
    ASSERT_TRUE(writer->add_document({d, doc}));
  }
  // A lower bound: 1'000 documents of 100 new words make 100'000 terms, each counted with its 30
  // letters and the bytes for sorting it.
  EXPECT_GE(writer->mem_usage() - before, next_word * (kWordLen + postings::SORTED_TERM_BYTES));
}

TEST_F(SegmentWriterTest, ValuesOfOneFieldContinueTheirPositions) {
  Document doc;
  doc.add_text(kTitle, "alpha beta gamma");  // positions 0..2
  doc.add_text(kTitle, "delta epsilon");     // from 4: position 3 stays empty
  doc.add_text(kTitle, "");                  // no token
  doc.add_text(kTitle, "zeta");
  auto dump = write({doc});
  EXPECT_EQ(dump.postings.at({0, "alpha"}), (std::vector<Posting>{{0, 1, {0}}}));
  EXPECT_EQ(dump.postings.at({0, "gamma"}), (std::vector<Posting>{{0, 1, {2}}}));
  EXPECT_EQ(dump.postings.at({0, "delta"}), (std::vector<Posting>{{0, 1, {4}}}));
  EXPECT_EQ(dump.postings.at({0, "epsilon"}), (std::vector<Posting>{{0, 1, {5}}}));
  // The empty value never moves the next one back onto earlier positions.
  const auto zeta = std::get<2>(dump.postings.at({0, "zeta"})[0]);
  // "epsilon" is at 5 and 6 is the gap after it, so the next value can start at 7 at the earliest.
  EXPECT_GT(zeta[0], 6u);
  // The norm counts tokens, 3 + 2 + 0 + 1 = 6; the gaps between values add nothing.
  EXPECT_EQ(dump.fieldnorms.at(0), std::vector<std::uint8_t>{fieldnorm::fieldnorm_to_id(6)});
  EXPECT_EQ(dump.total_tokens.at(0), 6u);
}

// An empty text is skipped only where the field's analyser makes no token of
// it: the raw tokenizer makes one (the empty term), which stays indexed.
TEST(SegmentWriterEmptyText, IndexedWhereTheAnalyserMakesATokenOfIt) {
  schema::SchemaBuilder b;
  const schema::TextOptions raw{schema::TextFieldIndexing{schema::IndexRecordOption::Basic, true, "raw"}, true};
  const schema::TextOptions words{schema::TextFieldIndexing{schema::IndexRecordOption::Position, true, "default"}, true};
  (void)b.append_text_field("raw", raw);
  (void)b.append_text_field("words", words);
  testing::TestIndex index{std::move(b).finish()};
  Document empty;
  empty.add_text(Field(0), "");
  empty.add_text(Field(1), "");
  Document full;
  full.add_text(Field(0), "a b");
  full.add_text(Field(1), "a b");
  const auto dump = testing::dump_segment(*index, testing::write_segment(*index, {empty, full, empty}).meta);
  // Documents 0 and 2 hold the empty term. The positions are empty because the field is indexed
  // with the Basic option.
  EXPECT_EQ(dump.postings.at({0, ""}), (std::vector<Posting>{{0, 1, {}}, {2, 1, {}}}));
  EXPECT_EQ(dump.postings.at({0, "a b"}), (std::vector<Posting>{{1, 1, {}}}));
  // The raw tokenizer keeps "a b" as one token, so the full document has the same norm as the
  // empty ones.
  EXPECT_EQ(dump.fieldnorms.at(0), (std::vector<std::uint8_t>{1, 1, 1}));
  EXPECT_EQ(dump.total_tokens.at(0), 3u);
  EXPECT_EQ(dump.postings.count({1, ""}), 0u);
  // The default analyser makes two tokens of "a b" and none of an empty text.
  EXPECT_EQ(dump.fieldnorms.at(1), (std::vector<std::uint8_t>{0, 2, 0}));
  EXPECT_EQ(dump.total_tokens.at(1), 2u);
  // The empty values are stored in both fields, including the one that indexed nothing for them.
  EXPECT_EQ(dump.stored[2], empty);
}

TEST_F(SegmentWriterTest, AWrongValueKindIsASchemaErrorAndRecordsNothing) {
  auto segment = index::create_segment(*index);
  auto writer = SegmentWriter::for_segment(16'000'000, *segment, index->schema());
  ASSERT_TRUE(writer);
  const struct {
    Field field;
    schema::Value value;
    const char* message;
  } rows[] = {
      {kSize, schema::Value::str("big"), "Expected a U64 for field \"size\""},
      {kCat, schema::Value::u64(1), "Expected a Facet for field \"cat\""},
      {kBlob, schema::Value::str("b"), "Expected a Bytes for field \"blob\""},
      {kAttrs, schema::Value::str("{}"), "Expected a Json for field \"attrs\""},
  };
  for (const auto& row : rows) {
    Document doc;
    // A valid value stands before the wrong one, so the refusal has to cover the whole document
    // and not just the bad field.
    doc.add_text(kTitle, "kept out");
    doc.add(row.field, row.value);
    auto added = writer->add_document({7, doc});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), TesseraError::Kind::SchemaError);
    EXPECT_EQ(*added.error().text(), row.message);
  }
  // The same writer took all four refusals and still counts no document.
  EXPECT_EQ(writer->max_doc(), 0u);
}

TEST_F(SegmentWriterTest, WhatIsIndexedAndWhatIsStored) {
  Document doc;
  doc.add_text(kTitle, "first");
  doc.add_text(kNote, "a note");
  doc.add_u64(kTitle, 5);                  // not text: ignored by a text field
  doc.add_text(kTag, "hello world");       // unregistered tokenizer: no tokens
  doc.add_text(kSecret, "hidden words");   // indexed, not stored
  doc.add_text(kTitle, "second");
  tokenizer::PreTokenizedString pre;
  pre.text = "Pre Tok";
  pre.tokens.push_back({0, 3, 0, "pre", 1});
  pre.tokens.push_back({4, 7, 1, "tok", 1});
  doc.add_pre_tokenized_text(kTitle, pre);
  doc.add_u64(kSize, 42);
  doc.add_bytes(kBlob, text_bytes("raw"));
  // The second document has no values, so it shows the defaults for the norms and fast values.
  auto dump = write({doc, Document()});

  // Differs from the input in two places: the kSecret text is missing because it is not stored,
  // and the pre-tokenized value is kept as its plain text.
  Document stored;
  stored.add_text(kTitle, "first");
  stored.add_text(kNote, "a note");
  stored.add_u64(kTitle, 5);
  stored.add_text(kTag, "hello world");
  stored.add_text(kTitle, "second");
  stored.add_text(kTitle, "Pre Tok");
  stored.add_u64(kSize, 42);
  stored.add_bytes(kBlob, text_bytes("raw"));
  EXPECT_EQ(dump.stored[0], stored);
  EXPECT_EQ(dump.stored[1], Document());

  // Pre-tokenized tokens go in as they are, after the two text values.
  EXPECT_EQ(dump.postings.at({0, "pre"}), (std::vector<Posting>{{0, 1, {4}}}));
  // "first" is at 0 and "second" at 2, each followed by a gap, so the third value starts at 4, and
  // the token's own position 1 makes 5.
  EXPECT_EQ(dump.postings.at({0, "tok"}), (std::vector<Posting>{{0, 1, {5}}}));
  // Four tokens: "first", "second", "pre" and "tok". The number given to the text field counts for
  // nothing.
  EXPECT_EQ(dump.fieldnorms.at(0), (std::vector<std::uint8_t>{4, 0}));
  EXPECT_EQ(dump.postings.count({2, "hello"}), 0u);
  EXPECT_EQ(dump.fieldnorms.at(2), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(dump.postings.at({4, "hidden"}), (std::vector<Posting>{{0, 1, {}}}));
  // Numeric and bytes terms, one token per value.
  std::string size_term(8, '\0');
  // The number is written as eight bytes, highest first, so 42 stands in the last one. In this
  // form the byte order of terms is the order of the numbers.
  size_term[7] = 42;
  EXPECT_EQ(dump.postings.at({1, size_term}), (std::vector<Posting>{{0, 1, {}}}));
  EXPECT_EQ(dump.total_tokens.at(1), 1u);
  EXPECT_EQ(dump.postings.at({6, "raw"}), (std::vector<Posting>{{0, 1, {}}}));
  // Fast values, with the defaults of a document without them.
  EXPECT_EQ(dump.fast.at(1), (std::vector<std::vector<std::uint64_t>>{{42}, {0}}));
  // A document without a bytes value reads back as an empty one.
  EXPECT_EQ(dump.fast_bytes.at(6), (std::vector<std::vector<std::uint8_t>>{text_bytes("raw"), {}}));
}

// The terms of bytes values are made before the document's other fields are
// indexed: each value must still be recorded as its own term, also when the
// field's values stand apart and after a later field.
// Documents whose stored values are all text or bytes have their records
// written straight into the store's block: empty ones, ones around a block's
// size and far past it, pre-tokenized text among them, read back as stored.
TEST_F(SegmentWriterTest, TextAndBytesRecordsOfEverySizeReadBack) {
  std::vector<Document> docs;
  std::vector<Document> stored;
  for (const std::size_t len : {std::size_t{0}, std::size_t{10}, std::size_t{16360}, std::size_t{16370},
                                std::size_t{16384}, std::size_t{70000}, std::size_t{3}, std::size_t{1} << 20}) {
    std::string text(len, 'w');
    // Puts a space at every eighth byte; length 10 gives "wwwwwww ww".
    for (std::size_t i = 7; i < len; i += 8) text[i] = ' ';
    Document doc;
    // Holds what should come back; it is filled alongside the input but leaves out what is not
    // stored.
    Document kept;
    doc.add_text(kNote, text);
    kept.add_text(kNote, text);
    doc.add_text(kSecret, "not stored");
    // Length 3 is the only odd one, so its record consists of a text alone. Length 0 adds an empty
    // bytes value.
    if (len % 2 == 0) {
      doc.add_bytes(kBlob, text_bytes(text.substr(0, 100)));
      kept.add_bytes(kBlob, text_bytes(text.substr(0, 100)));
    }
    // Mixes a pre-tokenized text into a record close to 16'384 bytes; it must come back as plain
    // text.
    if (len == 16370) {
      tokenizer::PreTokenizedString pre;
      pre.text = "Pre Tok";
      pre.tokens.push_back({0, 3, 0, "pre", 1});
      doc.add_pre_tokenized_text(kTitle, pre);
      kept.add_text(kTitle, "Pre Tok");
    }
    docs.push_back(std::move(doc));
    stored.push_back(std::move(kept));
  }
  EXPECT_EQ(write(docs).stored, stored);
}

// A stored text that is not UTF-8 fails the document whichever way its record
// is written.
TEST_F(SegmentWriterTest, AStoredTextThatIsNotUtf8FailsTheDocument) {
  auto segment = index::create_segment(*index);
  auto writer = SegmentWriter::for_segment(16'000'000, *segment, index->schema());
  ASSERT_TRUE(writer);
  // Without the number the stored values are all text, which takes the direct way into the block;
  // the number forces the other way. Both must fail alike.
  for (const bool with_number : {false, true}) {
    Document doc;
    // The byte 0xFF cannot occur in UTF-8.
    doc.add_text(kNote, "\xFF");
    if (with_number) doc.add_u64(kSize, 1);
    auto added = writer->add_document({1, doc});
    ASSERT_FALSE(added) << with_number;
    ASSERT_TRUE(added.error().io_error()) << with_number;
    EXPECT_EQ(added.error().io_error()->message(), "text value is not valid UTF-8") << with_number;
  }
  // A document that fails while it is being stored must not be counted either.
  EXPECT_EQ(writer->max_doc(), 0u);
}

TEST_F(SegmentWriterTest, BytesValuesOutOfFieldOrderAreEachTheirOwnTerm) {
  Document a;
  // The three bytes values are kept apart by a title and a size, whose field numbers are lower, so
  // the values do not arrive in field order.
  a.add_bytes(kBlob, text_bytes("second"));
  a.add_text(kTitle, "words");
  a.add_bytes(kBlob, text_bytes(""));
  a.add_u64(kSize, 7);
  a.add_bytes(kBlob, text_bytes("a much longer value than the others, past a cache line of its own bytes"));
  Document b;
  b.add_bytes(kBlob, text_bytes("second"));
  auto dump = write({a, b});
  // The same value in two documents is one term with two postings.
  EXPECT_EQ(dump.postings.at({6, "second"}), (std::vector<Posting>{{0, 1, {}}, {1, 1, {}}}));
  // An empty bytes value is still a term, unlike an empty text under the default analyser.
  EXPECT_EQ(dump.postings.at({6, ""}), (std::vector<Posting>{{0, 1, {}}}));
  EXPECT_EQ(dump.postings.at({6, "a much longer value than the others, past a cache line of its own bytes"}),
            (std::vector<Posting>{{0, 1, {}}}));
  // Three values in the first document and one in the second, one token for each.
  EXPECT_EQ(dump.total_tokens.at(6), 4u);
  EXPECT_EQ(dump.postings.at({0, "words"}), (std::vector<Posting>{{0, 1, {0}}}));
}

TEST_F(SegmentWriterTest, FacetsIndexEveryAncestorAndStoreTheTermOrdinal) {
  Document a;
  a.add_facet(kCat, *schema::Facet::from_text("/a/b"));
  Document c;
  c.add_facet(kCat, *schema::Facet::from_text("/c"));
  // "/c" is written first, so document numbers run against the order of the terms and cannot be
  // mistaken for ordinals.
  auto dump = write({c, a});
  // Sorted terms of the field: "", "a", "a\0b", "c".
  EXPECT_EQ(dump.postings.at({5, ""}), (std::vector<Posting>{{0, 1, {}}, {1, 1, {}}}));
  EXPECT_EQ(dump.postings.at({5, "a"}), (std::vector<Posting>{{1, 1, {}}}));
  // The length is given because the separator is a zero byte, at which a plain literal would end.
  EXPECT_EQ(dump.postings.at({5, std::string("a\0b", 3)}), (std::vector<Posting>{{1, 1, {}}}));
  // Counting the sorted terms from 0, "c" is 3 and "a\0b" is 2. Only the full path's ordinal is
  // kept, not those of its ancestors.
  EXPECT_EQ(dump.fast.at(5), (std::vector<std::vector<std::uint64_t>>{{3}, {2}}));
}

TEST_F(SegmentWriterTest, JsonObjectsAreIndexedByPathAndStoredWhole) {
  auto object = json::parse(R"({"kind": "Red Fox", "legs": 4})");
  ASSERT_TRUE(object);
  Document doc;
  doc.add_json_object(kAttrs, *object);
  auto dump = write({doc});
  EXPECT_EQ(dump.stored[0], doc);
  // The key of a text inside the object is its path, a zero byte, the marker 's' and then the
  // token, which the analyser has split and lowercased.
  const std::string kind = std::string("kind") + '\0' + 's';
  EXPECT_EQ(dump.postings.at({8, kind + "red"}), (std::vector<Posting>{{0, 1, {0}}}));
  EXPECT_EQ(dump.postings.at({8, kind + "fox"}), (std::vector<Posting>{{0, 1, {1}}}));
  // Looks only for the path, so the test does not depend on how the number is encoded in the term.
  const bool has_legs = std::any_of(dump.postings.begin(), dump.postings.end(),
                                    [&](const auto& p) { return p.first.first == 8 && p.first.second.starts_with("legs"); });
  EXPECT_TRUE(has_legs);
}

// Several workers write segments of one index at once, sharing the schema and
// the tokenizer registry; each segment is what one writer alone would write.
TEST(SegmentWriterConcurrency, WorkersWriteSegmentsOfOneIndexAtOnce) {
  TestIndex index(indexer_test_schema());
  std::vector<Document> docs;
  for (int i = 0; i < 300; ++i) {
    Document doc;
    doc.add_text(kTitle, "shared words " + std::to_string(i % 17));
    doc.add_u64(kSize, static_cast<std::uint64_t>(i));
    doc.add_facet(kCat, schema::Facet::from_path({"f", std::to_string(i % 5)}));
    docs.push_back(doc);
  }
  std::vector<index::SegmentMeta> metas;
  std::mutex mutex;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    // The captures are references to locals, which is sound because the threads are joined below.
    // The documents are only read, and the list of metas is changed under the mutex.
    workers.emplace_back([&] {
      auto written = write_segment(*index, docs);
      std::lock_guard lock(mutex);
      metas.push_back(written.meta);
    });
  }
  for (auto& w : workers) w.join();
  ASSERT_EQ(metas.size(), 4u);
  // The metas stand in the order in which the workers finished. That does not matter, since all
  // segments must be equal.
  const auto first = dump_segment(*index, metas[0]);
  EXPECT_EQ(first.max_doc, 300u);
  for (const auto& meta : metas) EXPECT_EQ(dump_segment(*index, meta), first);
}

TEST(SegmentWriterSort, DescendingSortGivesTheLargestValueDocIdZero) {
  index::IndexSettings settings;
  settings.sort_by_field = index::IndexSortByField{"size", index::Order::Desc};
  testing::TestIndex index(indexer_test_schema(), settings);
  std::vector<Document> docs;
  for (std::uint64_t size : {5u, 9u, 1u, 9u}) {
    Document doc;
    doc.add_u64(kSize, size);
    // The number in the text is the position of arrival, as the document is not yet in the list.
    doc.add_text(kTitle, "doc" + std::to_string(docs.size()) + " common");
    docs.push_back(doc);
  }
  auto written = testing::write_segment(*index, docs);
  // Equal values keep their arrival order.
  EXPECT_EQ(written.opstamps, (std::vector<std::uint64_t>{1, 3, 0, 2}));
  auto dump = testing::dump_segment(*index, written.meta);
  ASSERT_EQ(dump.stored.size(), 4u);
  // Uses the opstamp to find the source document, which shows that the store was reordered
  // together with the opstamps.
  for (std::uint32_t new_doc = 0; new_doc < 4; ++new_doc) EXPECT_EQ(dump.stored[new_doc], docs[written.opstamps[new_doc]]);
  EXPECT_EQ(dump.fast.at(1), (std::vector<std::vector<std::uint64_t>>{{9}, {9}, {5}, {1}}));
  // "doc2" has the smallest size, 1, and so moves to the last number, 3.
  EXPECT_EQ(dump.postings.at({0, "doc2"}), (std::vector<Posting>{{3, 1, {0}}}));
  EXPECT_EQ(dump.postings.at({0, "common"}).size(), 4u);
}

TEST(SegmentWriterSort, MappingFromTheSortFieldInBothOrders) {
  const schema::Schema schema = indexer_test_schema();
  auto fast_fields = fastfield::FastFieldsWriter::from_schema(schema);
  for (std::uint64_t size : {5u, 3u, 5u, 1u}) {
    Document doc;
    doc.add_u64(kSize, size);
    ASSERT_TRUE(fast_fields.add_document(doc).has_value());
  }
  const struct {
    index::Order order;
    // For sizes 5, 3, 5, 1 the equal fives keep the order 0, 2 both ways. Descending is therefore
    // not the ascending list reversed, which would begin with 2, 0.
    std::vector<std::uint32_t> new_to_old;
  } rows[] = {{index::Order::Asc, {3, 1, 0, 2}}, {index::Order::Desc, {0, 2, 1, 3}}};
  for (const auto& row : rows) {
    auto mapping = doc_id_mapping_from_sort_field(index::IndexSortByField{"size", row.order}, fast_fields, schema);
    ASSERT_TRUE(mapping.has_value()) << mapping.error().debug();
    const auto new_to_old = mapping->new_doc_id_to_old();
    EXPECT_EQ(std::vector<std::uint32_t>(new_to_old.begin(), new_to_old.end()), row.new_to_old);
  }
}

TEST(SegmentWriterSort, TheSortFieldMustExistAndBeFast) {
  const struct {
    const char* field;
    const char* message;
  } rows[] = {
      {"x", "field to sort index by not found: x"},
      {"title", "sort index by field is required to be a fast field title"},
  };
  for (const auto& row : rows) {
    index::IndexSettings settings;
    settings.sort_by_field = index::IndexSortByField{row.field, index::Order::Asc};
    testing::TestIndex index(indexer_test_schema(), settings);
    auto segment = index::create_segment(*index);
    auto writer = SegmentWriter::for_segment(16'000'000, *segment, index->schema());
    ASSERT_TRUE(writer);
    Document doc;
    doc.add_u64(kSize, 1);
    ASSERT_TRUE(writer->add_document({0, doc}));
    // The sort field is checked only here; creating the writer and adding a document succeed
    // before it.
    auto finalized = std::move(*writer).finalize();
    ASSERT_FALSE(finalized);
    EXPECT_EQ(finalized.error().kind(), TesseraError::Kind::InvalidArgument);
    EXPECT_EQ(*finalized.error().text(), row.message);
  }
}

// The bytes of every file of a segment of mixed documents stay as they were
// when these CRCs were taken: empty and missing texts, a field's values apart
// and out of field order, pre-tokenized text, facets, bytes, JSON, numbers.
TEST_F(SegmentWriterTest, ASegmentOfMixedDocumentsKeepsItsBytes) {
  // The standard fixes the output of mt19937, and the code takes remainders instead of using
  // distributions, whose results may differ between libraries. The documents are therefore the
  // same on each platform.
  std::mt19937 rng(11);
  const std::vector<std::string> words = {"", "ant", "bee cat", "Dog eel fox", "gnu", "hen ibis jay kiwi"};
  const auto word = [&] { return words[rng() % words.size()]; };
  std::vector<Document> docs;
  for (int d = 0; d < 300; ++d) {
    Document doc;
    // The order of the draws is part of the test data: adding, removing or moving one changes the
    // documents that follow, and with them the expected CRCs.
    if (rng() % 4 != 0) doc.add_text(kTitle, word());
    if (rng() % 3 == 0) doc.add_bytes(kBlob, text_bytes(word() + std::to_string(d % 7)));
    doc.add_text(kSecret, word());
    if (rng() % 2 == 0) doc.add_u64(kSize, rng() % 50);
    if (rng() % 5 == 0) doc.add_text(kTitle, word());  // a second value, after other fields
    if (rng() % 4 == 0) doc.add_text(kNote, word());
    if (rng() % 6 == 0) doc.add_text(kTag, word());
    if (rng() % 5 == 0) doc.add_facet(kCat, schema::Facet::from_path({"f", std::to_string(d % 3)}));
    if (rng() % 4 == 0) doc.add_u64(kTags, rng() % 9);
    if (rng() % 7 == 0) doc.add_bytes(kBlob, text_bytes(std::to_string(d % 5)));
    if (rng() % 8 == 0) {
      tokenizer::PreTokenizedString pre;
      pre.text = "Pre Tok";
      pre.tokens.push_back({0, 3, 0, "pre", 1});
      pre.tokens.push_back({4, 7, 1, "tok", 1});
      doc.add_pre_tokenized_text(kTitle, pre);
    }
    if (rng() % 9 == 0) {
      auto object = json::parse(R"({"kind": "Red Fox", "legs": )" + std::to_string(d % 4) + "}");
      ASSERT_TRUE(object);
      doc.add_json_object(kAttrs, *object);
    }
    docs.push_back(std::move(doc));
  }
  const auto written = testing::write_segment(*index, docs);
  // One CRC per file of the segment, so a mismatch points to the component whose bytes changed. A
  // deliberate change of the format or of the generator needs new figures.
  const std::vector<std::pair<index::SegmentComponent, std::uint32_t>> expected = {
      {index::SegmentComponent::Postings, 4145060459u},   {index::SegmentComponent::Positions, 917844627u},
      {index::SegmentComponent::FastFields, 636257204u}, {index::SegmentComponent::FieldNorms, 3315477621u},
      {index::SegmentComponent::Terms, 215842448u},      {index::SegmentComponent::Store, 3634260569u}};
  for (const auto& [component, crc] : expected) {
    const std::string bytes =
        ::tessera::testing::read_file(index.dir.path() / index::segment_file_path(written.meta, component));
    // Catches a missing or empty file before its CRC is compared.
    ASSERT_FALSE(bytes.empty()) << static_cast<int>(component);
    common::Crc32 computed;
    computed.update(bytes);
    EXPECT_EQ(computed.finalize(), crc) << static_cast<int>(component);
  }
}

// 10 000 generated documents read back exactly as a plain model of them says.
TEST_F(SegmentWriterTest, GeneratedDocumentsReadBackAsWritten) {
  std::mt19937 rng(20);
  const std::vector<std::string> words = {"ant", "bee", "cat", "dog", "eel", "fox", "gnu", "hen", "ibis", "jay",
                                          "kiwi", "lynx", "mole", "newt", "owl", "pig"};
  std::vector<Document> docs;
  // Filled by hand next to the documents, without the writer, and finally compared as a whole with
  // the dump of the real segment.
  testing::SegmentDump model;
  const std::uint32_t n = 10'000;
  model.max_doc = n;
  for (std::uint32_t d = 0; d < n; ++d) {
    Document doc;
    // Runs on through the values of one document: values of 3 and 2 words get positions 0 to 2 and
    // 4 to 5.
    std::uint32_t position = 0;
    std::uint32_t tokens = 0;
    std::map<std::string, std::vector<std::uint32_t>> title_positions;
    const int values = 1 + static_cast<int>(rng() % 2);
    for (int v = 0; v < values; ++v) {
      std::string text;
      const int len = 1 + static_cast<int>(rng() % 6);
      for (int w = 0; w < len; ++w) {
        const std::string& word = words[rng() % words.size()];
        text += (w ? " " : "") + word;
        title_positions[word].push_back(position++);
      }
      // Counts only words, so the gap added to the position does not reach the norm.
      tokens += len;
      position += 1;  // the gap between two values
      doc.add_text(kTitle, text);
    }
    const std::uint64_t size = rng() % 1000;
    doc.add_u64(kSize, size);
    // Changes only the stored document; the model gets no posting, norm or token count for this
    // field.
    if (d % 3 == 0) doc.add_text(kNote, "note " + std::to_string(d));
    for (auto& [word, positions] : title_positions) {
      // Taken before the positions are moved away in the next line. Documents come in ascending
      // order, so each posting list is sorted as it grows.
      const auto tf = static_cast<std::uint32_t>(positions.size());
      model.postings[{0, word}].emplace_back(d, tf, std::move(positions));
    }
    std::string size_term(8, '\0');
    // Builds the eight bytes of the number, highest first. A size of 258 gives 1 in byte 6 and 2
    // in byte 7.
    for (int i = 0; i < 8; ++i) size_term[i] = static_cast<char>((size >> (56 - 8 * i)) & 0xFF);
    model.postings[{1, size_term}].emplace_back(d, 1, std::vector<std::uint32_t>{});
    model.total_tokens[0] += tokens;
    model.total_tokens[1] += 1;
    model.fieldnorms[0].push_back(fieldnorm::fieldnorm_to_id(tokens));
    // Text fields with no value in a document still get a norm of 0 for it, so these lists have
    // one entry per document.
    model.fieldnorms[2].push_back(0);
    model.fieldnorms[4].push_back(0);
    model.fast[1].push_back({size});
    // Fields that may lack a value get an empty list here, so the lists stay aligned with the
    // document numbers.
    model.fast[5].push_back({});
    model.fast_bytes[6].emplace_back();
    model.fast[7].push_back({});
    // Copies the document; it has to come before the move in the next line.
    model.stored.push_back(doc);
    docs.push_back(std::move(doc));
  }
  // The dump also lists fields that have no token at all, and the comparison covers the keys, so
  // these zeros must be present.
  model.total_tokens[2] = model.total_tokens[4] = model.total_tokens[5] = model.total_tokens[6] = 0;
  model.total_tokens[8] = 0;
  EXPECT_EQ(write(docs), model);
}

}  // namespace
}  // namespace tessera::indexer
