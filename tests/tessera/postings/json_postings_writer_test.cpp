/*
 * Takes JSON text through the whole path from parsing to replayed postings. JsonFixture parses
 * each text into a schema value, index_json_values records its terms in the fixture's
 * IndexingContext, and replay serializes the sorted terms into a RecordingSink that the tests
 * compare. A key is the 4-byte field, 'j', the path with 01 between its steps, a zero byte, a type
 * code and the value; the sink gets it without the first five bytes. Writer, term buffer and
 * context live as long as the fixture, so terms from several calls add up. The last test checks
 * parse_rfc3339 directly.
 */
#include "tessera/postings/json_postings_writer.h"

#include <gtest/gtest.h>

#include <bit>

#include "tessera/json/reader.h"
#include "tessera/tokenizer/whitespace_tokenizer.h"
#include "writer_test_support.h"
#include "tests/support/set_up.h"

namespace tessera::postings {
namespace {

using schema::Field;
using schema::RecorderKind;
using schema::Term;
using testing::RecordedDoc;
using testing::RecordingSink;

// Without a record option the indexing settings stay unset, which makes a field that is not set up
// for text indexing.
schema::FieldEntry json_entry(std::optional<schema::IndexRecordOption> record) {
  schema::JsonObjectOptions options;
  if (record) options.indexing = schema::TextFieldIndexing{*record, true, "default"};
  return schema::FieldEntry::new_unchecked("attrs", schema::FieldType::json_object(options));
}

schema::Value object_value(std::string_view text) {
  // The result has to be checked before the dereference below, as text that does not parse leaves
  // no value to move out.
  auto parsed = json::parse(text);
  ::tessera::testing::require_set_up(parsed);
  return schema::Value::json_object(std::move(*parsed));
}

// Taking ints lets one list mix characters such as 'j' with values above 127 such as 0xFF, without
// a cast at each use.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Bundles what index_json_values needs for one JSON field, number 6. The default option records
// positions; std::nullopt gives the field without indexing.
struct JsonFixture {
  explicit JsonFixture(std::optional<schema::IndexRecordOption> record = schema::IndexRecordOption::Position)
      : entry(json_entry(record)),
        writer(postings_writer_from_field_entry(entry)),
        analyzer(tokenizer::Analyzer::of(tokenizer::WhitespaceTokenizer{})),
        term(Term::with_header(Field(6), schema::TermType::Json)) {}

  Result<void> index(std::uint32_t doc, std::vector<std::string_view> texts) {
    std::vector<schema::Value> values;
    for (auto t : texts) values.push_back(object_value(t));
    std::vector<const schema::Value*> pointers;
    // Pointers are taken only after the last push_back, because a growing vector moves its
    // elements and would leave earlier pointers dangling.
    for (const auto& v : values) pointers.push_back(&v);
    return index_json_values(doc, pointers, entry, analyzer, term, *writer, ctx);
  }

  // Does not clear the context, so it shows everything indexed so far. Sorting by key is what lets
  // tests name terms by index: under one path, 's' terms come before 'u' terms.
  RecordingSink replay() const {
    RecordingSink sink;
    EXPECT_TRUE(writer->serialize_into(sorted_term_entries(ctx.term_index), nullptr, ctx, sink).has_value());
    return sink;
  }

  // Must stay declared before writer: members are initialised in declaration order, and writer is
  // made from entry.
  schema::FieldEntry entry;
  std::unique_ptr<PostingsWriter> writer;
  tokenizer::Analyzer analyzer;
  Term term;
  IndexingContext ctx{256};
};

TEST(JsonPostingsWriter, NestedNumberGivesOneU64TermUnderItsPath) {
  JsonFixture f;
  ASSERT_TRUE(f.index(0, {R"({"a":{"b":5}})"}).has_value());
  ASSERT_EQ(f.ctx.term_index.len(), 1u);
  const auto key = f.ctx.term_index.entry(0).key;
  // field 6, 'j', a 01 b 00, 'u', 5 as u64 big-endian
  EXPECT_EQ(std::vector<std::uint8_t>(key.begin(), key.end()),
            bytes({0, 0, 0, 6, 'j', 0x61, 0x01, 0x62, 0x00, 'u', 0, 0, 0, 0, 0, 0, 0, 5}));
  const RecordingSink sink = f.replay();
  ASSERT_EQ(sink.terms.size(), 1u);
  EXPECT_EQ(sink.terms[0].value, bytes({0x61, 0x01, 0x62, 0x00, 'u', 0, 0, 0, 0, 0, 0, 0, 5}));
  // Numbers use the doc-id recorder even where text records positions.
  EXPECT_EQ(sink.terms[0].doc_freq, 0u);
  // The recorded document reads as id, frequency, positions; a doc-id recorder leaves the
  // frequency 0 and the positions empty.
  EXPECT_EQ(sink.terms[0].docs, (std::vector<RecordedDoc>{{0, 0, {}}}));
  EXPECT_EQ(f.writer->total_num_tokens(), 1u);
}

// The element's index is not part of the key, so the number 1 and both words land under the path
// a.
TEST(JsonPostingsWriter, ArrayElementsShareTheirPath) {
  JsonFixture f;
  ASSERT_TRUE(f.index(2, {R"({"a":[1,"x y"]})"}).has_value());
  const RecordingSink sink = f.replay();
  ASSERT_EQ(sink.terms.size(), 3u);
  EXPECT_EQ(sink.terms[0].value, bytes({'a', 0, 's', 'x'}));
  EXPECT_EQ(sink.terms[0].docs, (std::vector<RecordedDoc>{{2, 1, {0}}}));
  EXPECT_EQ(sink.terms[1].value, bytes({'a', 0, 's', 'y'}));
  // The number before the text takes up no position: x is at 0 and y at 1. It does count as a
  // token, which makes 1 + 2 = 3.
  EXPECT_EQ(sink.terms[1].docs, (std::vector<RecordedDoc>{{2, 1, {1}}}));
  EXPECT_EQ(sink.terms[2].value, bytes({'a', 0, 'u', 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(f.writer->total_num_tokens(), 3u);
}

// Positions run on per path within a document. In the first value "p q" takes 0 and 1 under t, so
// p in the second value lands on 3, while p under u starts at 0 again.
TEST(JsonPostingsWriter, TextAtOnePathContinuesItsPositionsAcrossValues) {
  JsonFixture f;
  ASSERT_TRUE(f.index(0, {R"({"t":"p q","u":"p"})", R"({"t":"p"})"}).has_value());
  const RecordingSink sink = f.replay();
  ASSERT_EQ(sink.terms.size(), 3u);
  EXPECT_EQ(sink.terms[0].value, bytes({'t', 0, 's', 'p'}));
  EXPECT_EQ(sink.terms[0].docs, (std::vector<RecordedDoc>{{0, 2, {0, 3}}}));  // 0, then 2 + gap 1
  // Entry 1, which is passed over here, is q under t.
  EXPECT_EQ(sink.terms[2].value, bytes({'u', 0, 's', 'p'}));
  EXPECT_EQ(sink.terms[2].docs, (std::vector<RecordedDoc>{{0, 1, {0}}}));
}

TEST(JsonPostingsWriter, ScalarsAndDates) {
  JsonFixture f;
  // Seven members give five terms, since null and the empty object record nothing. The string
  // under s has no time part, so it is kept as text, while the one under d becomes a date.
  ASSERT_TRUE(f.index(0, {R"({"b":true,"d":"2020-01-01T00:00:00+01:00","i":-3,"f":1.5,"n":null,"o":{},"s":"2020-01-01"})"})
                  .has_value());
  const RecordingSink sink = f.replay();
  std::vector<std::vector<std::uint8_t>> values;
  for (const auto& t : sink.terms) values.push_back(t.value);
  const std::int64_t secs = 1577833200;  // 2019-12-31T23:00:00Z
  // Flipping the sign bit makes signed numbers sort correctly as unsigned big-endian bytes,
  // negatives below positives. For -3 further down, 0xFFFFFFFFFFFFFFFD becomes 0x7FFFFFFFFFFFFFFD.
  const std::uint64_t date = static_cast<std::uint64_t>(secs) ^ (1ull << 63);
  std::vector<std::uint8_t> date_term = bytes({'d', 0, 'd'});
  // Shifts from 56 down to 0 write the most significant byte first, so comparing bytes compares
  // the numbers.
  for (int shift = 56; shift >= 0; shift -= 8) date_term.push_back(static_cast<std::uint8_t>(date >> shift));
  const std::uint64_t minus3 = static_cast<std::uint64_t>(std::int64_t{-3}) ^ (1ull << 63);
  std::vector<std::uint8_t> i_term = bytes({'i', 0, 'i'});
  for (int shift = 56; shift >= 0; shift -= 8) i_term.push_back(static_cast<std::uint8_t>(minus3 >> shift));
  // 1.5 has the bits 0x3FF8000000000000, and with the top bit set they become 0xBFF8000000000000.
  const std::uint64_t f15 = std::bit_cast<std::uint64_t>(1.5) | (1ull << 63);
  std::vector<std::uint8_t> f_term = bytes({'f', 0, 'f'});
  for (int shift = 56; shift >= 0; shift -= 8) f_term.push_back(static_cast<std::uint8_t>(f15 >> shift));
  std::vector<std::uint8_t> s_term = bytes({'s', 0, 's'});
  for (char c : std::string_view("2020-01-01")) s_term.push_back(static_cast<std::uint8_t>(c));
  // The order follows the path bytes b, d, f, i, s and not the order in the text. The boolean is
  // stored as the u64 value 1.
  EXPECT_EQ(values, (std::vector<std::vector<std::uint8_t>>{
                        bytes({'b', 0, 'u', 0, 0, 0, 0, 0, 0, 0, 1}), date_term, f_term, i_term, s_term}));
}

// Values are taken in order and the call stops at the first one that is not an object. There is no
// rollback, so the term for k from the first value stays in the context.
TEST(JsonPostingsWriter, ANonObjectValueIsASchemaError) {
  JsonFixture f;
  std::vector<schema::Value> values;
  values.push_back(object_value(R"({"k":1})"));
  values.push_back(schema::Value::u64(5));
  const schema::Value* pointers[] = {&values[0], &values[1]};
  const auto r = index_json_values(0, pointers, f.entry, f.analyzer, f.term, *f.writer, f.ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), TesseraError::Kind::SchemaError);
  ASSERT_NE(r.error().text(), nullptr);
  EXPECT_EQ(*r.error().text(), "Expected a Json for field attrs");
  EXPECT_EQ(f.ctx.term_index.len(), 1u) << "the value before it stays recorded";
}

TEST(JsonPostingsWriter, ReplaySkipsTermsThatAreNotJsonPaths) {
  JsonFixture f;
  const std::vector<std::vector<std::uint8_t>> malformed = {
      bytes({0, 0, 0, 6, 'j', 'a', 'b'}),            // no end of path
      bytes({0, 0, 0, 6, 'j', 'a', 0}),              // nothing after it
      bytes({0, 0, 0, 6, 'j', 'a', 0, 'z', 1}),      // not a type code
      bytes({0, 0, 0, 6, 'j', 0xFF, 0, 's', 'x'}),   // path not UTF-8
      bytes({0, 0, 0, 6, 'j', 'a', 0, 's', 'x'}),    // the one good term
  };
  // record_term takes a finished key, so these bytes bypass the path building of
  // index_json_values. Recording accepts all five, and the filtering happens on replay.
  for (const auto& t : malformed) ASSERT_TRUE(f.writer->record_term(0, 0, t, f.ctx).has_value());
  const RecordingSink sink = f.replay();
  ASSERT_EQ(sink.terms.size(), 1u);
  EXPECT_EQ(sink.terms[0].value, bytes({'a', 0, 's', 'x'}));
}

// The text is still split and its term kept, but the two occurrences of a leave no count and no
// positions.
TEST(JsonPostingsWriter, FieldWithoutIndexingRecordsDocIdsOnly) {
  JsonFixture f(std::nullopt);
  ASSERT_TRUE(f.index(1, {R"({"t":"a a"})"}).has_value());
  const RecordingSink sink = f.replay();
  ASSERT_EQ(sink.terms.size(), 1u);
  EXPECT_EQ(sink.terms[0].docs, (std::vector<RecordedDoc>{{1, 0, {}}}));
}

TEST(Rfc3339, ParsesDateTimesAndRefusesEverythingElse) {
  struct Case {
    std::string_view text;
    // std::nullopt marks a text that must be refused.
    std::optional<std::int64_t> secs;
    std::uint32_t nanos = 0;
  };
  // An offset is subtracted: 23:00 at -00:30 is 23:30 UTC, 1800 seconds before 1577836800. Before
  // 1970 the seconds round down and the fraction stays positive, so half a second before the epoch
  // is -1 and 500'000'000. Digits after the ninth are cut, and second 60 counts as second 59.
  const Case cases[] = {
      {"2020-01-01T00:00:00Z", 1577836800},
      {"2020-01-01T00:00:00+01:00", 1577833200},
      {"2019-12-31T23:00:00-00:30", 1577835000},
      {"2020-01-01t00:00:00z", 1577836800},
      {"2020-01-01 00:00:00Z", 1577836800},
      {"1969-12-31T23:59:59.5Z", -1, 500'000'000},
      {"2020-02-29T12:00:00.123456789123Z", 1582977600, 123'456'789},
      {"2016-12-31T23:59:60Z", 1483228799},
      {"0001-01-01T00:00:00Z", -62135596800},
      {"2020-01-01", std::nullopt},
      {"2020-01-01T00:00:00", std::nullopt},
      {"2021-02-29T00:00:00Z", std::nullopt},
      {"2020-13-01T00:00:00Z", std::nullopt},
      {"2020-01-01T24:00:00Z", std::nullopt},
      {"2020-01-01T00:00:00.Z", std::nullopt},
      {"2020-01-01T00:00:00+0100", std::nullopt},
      {"2020-01-01T00:00:00+24:00", std::nullopt},
      {"2020-01-01T00:00:00Zjunk", std::nullopt},
      {"20200101T000000Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_rfc3339(c.text);
    ASSERT_EQ(got.has_value(), c.secs.has_value()) << c.text;
    // A text that was rightly refused has no time to compare.
    if (!got) continue;
    EXPECT_EQ(got->timestamp_secs(), *c.secs) << c.text;
    EXPECT_EQ(got->subsec_nanos(), c.nanos) << c.text;
  }
}

}  // namespace
}  // namespace tessera::postings
