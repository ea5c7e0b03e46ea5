/*
 * Checks the stored form of documents and field values by writing them, reading them back and
 * comparing exact bytes. A document is a VInt count followed by its field values; each value is a
 * four-byte little-endian field number, a one-byte kind code and a payload. Readers take a cursor
 * and move it past what they consume, which lets values and whole documents follow one another in
 * a buffer. Writers append to a buffer that may already hold data and leave it unchanged on
 * failure. The rest covers malformed input, size limits and debug text.
 */
#include <gtest/gtest.h>

#include "tessera/core/debug_fmt.h"
#include "tessera/json/reader.h"
#include "tessera/schema/document.h"

namespace tessera::schema {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A failed parse is recorded without stopping, because gtest's ASSERT macros cannot be used in a
// function that returns a value. The caller then goes on with a default value.
json::Value parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The text has two words but only "Hi", bytes 0 to 2, has a token, so the token list is data of
// its own and not something the text implies.
tokenizer::PreTokenizedString pre_tokenized() {
  tokenizer::Token t;
  t.offset_from = 0;
  t.offset_to = 2;
  t.position = 0;
  t.text = "Hi";
  return {"Hi there", {t}};
}

Bytes serialized(const Document& doc) {
  Bytes out;
  auto ok = doc.serialize(out);
  EXPECT_TRUE(ok) << ok.error().message();
  return out;
}

// On success the whole input must have been consumed. An error is handed back without a test
// failure, so callers can also use this for input that should be refused.
IoResult<Document> read_back(const Bytes& bytes) {
  std::span<const std::uint8_t> cursor(bytes);
  auto doc = Document::deserialize(cursor);
  if (doc) {
    EXPECT_TRUE(cursor.empty()) << "a document is read to its end";
  }
  return doc;
}

TEST(Document, RoundTripOfEveryKind) {
  Document doc;
  // Field 8 comes first and again later, and fields 0 and 2 also repeat, so the test notices if
  // values are sorted by field or merged. Insertion order must survive.
  doc.add_json_object(Field(8), parse_json(R"({"b":[1,{"y":2,"x":null}],"a":"\u00e9","c":{"k":-1.5}})"));
  doc.add_text(Field(0), "caf\xC3\xA9");
  doc.add(Field(1), Value::pre_tok_str(pre_tokenized()));
  doc.add_u64(Field(2), UINT64_MAX);
  doc.add_i64(Field(3), INT64_MIN);
  doc.add_f64(Field(4), -0.0);
  doc.add_date(Field(5), DateTime::from_timestamp_secs(-86400));
  doc.add_facet(Field(6), *Facet::from_text("/a/b\\/c"));
  doc.add_bytes(Field(7), Bytes{0, 1, 255});
  doc.add_text(Field(0), "");
  doc.add_json_object(Field(8), parse_json("{}"));
  doc.add_u64(Field(2), 0);

  auto back = read_back(serialized(doc));
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->len(), doc.len());
  for (std::size_t i = 0; i < doc.len(); ++i) {
    EXPECT_EQ(back->field_values()[i].field, doc.field_values()[i].field) << i;
    // Comparing debug text as well as the field number shows the kind and content of the value
    // that differs, along with its index.
    EXPECT_EQ(back->field_values()[i].value.debug(), doc.field_values()[i].value.debug()) << i;
  }
  EXPECT_EQ(*back, doc);
  // -0.0 compares equal to 0.0, so the equality check above would not notice a lost sign.
  EXPECT_TRUE(std::signbit(*back->get_first(Field(4))->as_f64()));
  EXPECT_EQ(back->get_all(Field(0)).size(), 2u);
}

TEST(Document, DatesComeBackWithoutTheirFraction) {
  // The inputs lie on both sides of the epoch, with -1 ns as the smallest step below it. The
  // expected second comes from truncated_to_secs, so stored dates must round the same way as that
  // function.
  for (std::int64_t nanos : {1'500'000'000LL, -1LL, -1'500'000'000LL, 0LL}) {
    Document doc;
    doc.add_date(Field(0), DateTime::from_timestamp_nanos(nanos));
    auto back = read_back(serialized(doc));
    ASSERT_TRUE(back);
    const DateTime* d = back->get_first(Field(0))->as_date();
    EXPECT_EQ(d->subsec_nanos(), 0u);
    EXPECT_EQ(*d, DateTime::from_timestamp_nanos(nanos).truncated_to_secs()) << nanos;
  }
}

TEST(Document, JsonObjectKeysAreStoredAscending) {
  // The repeated key "b" keeps its last value, 3, and sorting also applies to the nested object.
  FieldValue fv{Field(1), Value::json_object(parse_json(R"({"b":1,"a":{"z":1,"y":2},"b":3})"))};
  Bytes out;
  ASSERT_TRUE(fv.serialize(out));
  // Four field bytes and one code byte come first. JSON has no length prefix, so the text starts
  // right at offset 5.
  const std::string text(out.begin() + 5, out.end());
  EXPECT_EQ(out[4], 8);
  EXPECT_EQ(text, R"({"a":{"y":2,"z":1},"b":3})");
}

TEST(FieldValue, BinaryLayout) {
  Bytes out;
  ASSERT_TRUE((FieldValue{Field(0x0102), Value::str("ab")}.serialize(out)));
  // Field 0x0102 is written low byte first, then code 0 for text. In a VInt each byte carries
  // seven bits and the last one has its top bit set, so length 2 becomes 0x82.
  EXPECT_EQ(out, (Bytes{0x02, 0x01, 0, 0, 0, 0x82, 'a', 'b'}));
  out.clear();
  ASSERT_TRUE((FieldValue{Field(1), Value::i64(-2)}.serialize(out)));
  EXPECT_EQ(out, (Bytes{1, 0, 0, 0, 2, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  out.clear();
  ASSERT_TRUE((FieldValue{Field(1), Value::f64(1.0)}.serialize(out)));
  // The bits of 1.0 are 0x3FF0000000000000. They are stored with the sign bit flipped, as
  // 0xBFF0000000000000, which in little-endian order ends in F0 BF.
  EXPECT_EQ(out, (Bytes{1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}));
  out.clear();
  ASSERT_TRUE((FieldValue{Field(1), Value::pre_tok_str({"", {}})}.serialize(out)));
  const std::string json = R"({"text":"","tokens":[]})";
  // Code 7 announces an extended code in the next byte, here 0 for pre-tokenized text. The JSON is
  // 23 bytes long, under 128, so its length fits one VInt byte.
  Bytes expected{1, 0, 0, 0, 7, 0, static_cast<std::uint8_t>(0x80 | json.size())};
  expected.insert(expected.end(), json.begin(), json.end());
  EXPECT_EQ(out, expected);
  // Length-prefixed payloads after what is already in the buffer, with a
  // two-byte length.
  out.assign({42});
  const Bytes long_bytes(130, 7);
  ASSERT_TRUE((FieldValue{Field(3), Value::bytes(long_bytes)}.serialize(out)));
  ASSERT_TRUE((FieldValue{Field(4), Value::facet(Facet::from_encoded("a"))}.serialize(out)));
  // 130 is 2 + 1 * 128, giving the low group 0x02 and then the final group 0x81. The leading 42
  // must stay in front.
  expected = {42, 3, 0, 0, 0, 4, 0x02, 0x81};
  expected.insert(expected.end(), long_bytes.begin(), long_bytes.end());
  expected.insert(expected.end(), {4, 0, 0, 0, 3, 0x81, 'a'});
  EXPECT_EQ(out, expected);
}

// serialized_len() is the length serialize() writes, across the VInt
// length's widths; the kinds whose length is known only once written have none.
TEST(FieldValue, SerializedLenIsWhatSerializeWrites) {
  // A lone 0xFF byte is not valid UTF-8, so this is the row whose serialize() fails.
  const std::string invalid = "\xFF";
  const struct {
    const char* what;
    FieldValue value;
  } rows[] = {
      {"empty text", {Field(0), Value::str("")}},
      {"127 bytes of text", {Field(1), Value::str(std::string(127, 'a'))}},
      {"128 bytes of text", {Field(1), Value::str(std::string(128, 'a'))}},
      {"16384 bytes of text", {Field(2), Value::str(std::string(16384, 'a'))}},
      {"text that is not UTF-8", {Field(2), Value::str(invalid)}},
      {"bytes", {Field(3), Value::bytes(Bytes(300, 7))}},
      {"facet", {Field(4), Value::facet(Facet::from_encoded("a\0b"))}},
  };
  for (const auto& row : rows) {
    Bytes out;
    if (row.value.serialize(out)) {
      EXPECT_EQ(row.value.serialized_len(), out.size()) << row.what;
    } else {
      // Known beforehand all the same: the length of the form it would have.
      EXPECT_EQ(row.value.serialized_len(), length_prefixed_len(invalid.size())) << row.what;
    }
  }
  EXPECT_EQ(length_prefixed_len(0), 6u);
  // Five bytes of field and code, two of length, then the payload: 135 in total.
  EXPECT_EQ(length_prefixed_len(128), 5u + 2 + 128);
  for (const Value& v : {Value::u64(1), Value::f64(2.0), Value::pre_tok_str({"a", {}})}) {
    // The result is an empty optional rather than zero, so a caller has to test it before
    // reserving space.
    EXPECT_FALSE((FieldValue{Field(0), v}.serialized_len()));
  }
}

// One malformed input and the error it must give. An empty message means that only the error kind
// is checked, as for the JSON syntax errors.
struct Bad {
  const char* what;
  Bytes bytes;
  IoErrorKind kind;
  std::string message;
};

TEST(FieldValue, ReadingFailures) {
  const std::string bad_pre = "not json";
  // The frame around the bad text is correct, including its length, so the failure can come only
  // from parsing the JSON.
  Bytes pre{0, 0, 0, 0, 7, 0, static_cast<std::uint8_t>(0x80 | bad_pre.size())};
  pre.insert(pre.end(), bad_pre.begin(), bad_pre.end());
  // The rows follow the reading order: field, code, then payload. In "bytes overrun" 0x85 declares
  // five bytes but two follow. In "cut vint" 0x01 lacks the top bit that would end the number. In
  // "text not utf8" 0xC3 opens a two-byte character that 0x28 cannot continue.
  Bad cases[] = {
      {"no field", {1, 0, 0}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"no code", {1, 0, 0, 0}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"short u64", {1, 0, 0, 0, 1, 1, 2, 3}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"short date", {1, 0, 0, 0, 5}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"bytes overrun", {1, 0, 0, 0, 4, 0x85, 1, 2}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"no extended code", {1, 0, 0, 0, 7}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"extended 1", {1, 0, 0, 0, 7, 1}, IoErrorKind::InvalidData, "No extened field type is associated with code 1"},
      {"code 9", {1, 0, 0, 0, 9}, IoErrorKind::InvalidData, "No field type is associated with code 9"},
      {"code 255", {1, 0, 0, 0, 255}, IoErrorKind::InvalidData, "No field type is associated with code 255"},
      {"cut vint", {1, 0, 0, 0, 0, 0x01}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"text not utf8", {1, 0, 0, 0, 0, 0x82, 0xC3, 0x28}, IoErrorKind::InvalidData,
       "stream did not contain valid UTF-8"},
      {"facet not utf8", {1, 0, 0, 0, 3, 0x81, 0xFF}, IoErrorKind::InvalidData, "stream did not contain valid UTF-8"},
      {"pre-tokenized not json", pre, IoErrorKind::Other, "Failed to parse string data as Value::PreTokStr(_)."},
      {"json cut", {1, 0, 0, 0, 8, '{', '"', 'a', '"'}, IoErrorKind::UnexpectedEof, ""},
      {"json not an object", {1, 0, 0, 0, 8, '[', '1', ']'}, IoErrorKind::InvalidData, ""},
      {"json bad", {1, 0, 0, 0, 8, '{', 'x'}, IoErrorKind::InvalidData, ""},
  };
  for (const auto& c : cases) {
    std::span<const std::uint8_t> cursor(c.bytes);
    auto fv = FieldValue::deserialize(cursor);
    ASSERT_FALSE(fv) << c.what;
    EXPECT_EQ(fv.error().kind(), c.kind) << c.what << ": " << fv.error().message();
    if (!c.message.empty()) {
      EXPECT_EQ(fv.error().message(), c.message) << c.what;
    }
  }
}

// Text is more lenient than bytes, where the same kind of overrun is an error. A caller cannot
// rely on a failure to detect text that was cut short.
TEST(FieldValue, TextOverrunTakesTheRemainingBytes) {
  const Bytes bytes{1, 0, 0, 0, 0, 0x8A, 'a', 'b', 'c'};  // declares 10, has 3
  std::span<const std::uint8_t> cursor(bytes);
  auto fv = FieldValue::deserialize(cursor);
  ASSERT_TRUE(fv);
  EXPECT_EQ(*fv->value.as_str(), "abc");
  EXPECT_TRUE(cursor.empty());
}

TEST(FieldValue, HugeDeclaredLengthsAllocateNothing) {
  // A Bytes payload declaring 2^62 bytes, and a document declaring 2^62 values.
  Bytes bytes{1, 0, 0, 0, 4};
  // Eight zero groups take up 56 bits. The last byte, 0xC0, is the end bit plus 0x40, and 64 *
  // 2^56 = 2^62.
  Bytes huge_vint{0, 0, 0, 0, 0, 0, 0, 0, 0xC0};
  bytes.insert(bytes.end(), huge_vint.begin(), huge_vint.end());
  bytes.push_back('x');
  std::span<const std::uint8_t> cursor(bytes);
  auto fv = FieldValue::deserialize(cursor);
  ASSERT_FALSE(fv);
  EXPECT_EQ(fv.error().message(), "failed to fill whole buffer");

  Bytes doc = huge_vint;
  // One complete u64 value follows the count, so reading gets past the first value and fails at
  // the second. Reserving room for the declared count would break before that.
  doc.insert(doc.end(), {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  auto d = read_back(doc);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "failed to fill whole buffer");
}

TEST(FieldValue, JsonObjectStopsAtItsClosingBrace) {
  Bytes bytes{1, 0, 0, 0, 8};
  const std::string json = R"( {"a":"}"} )";
  // The closing space is left out, so the next value begins directly after the brace. The leading
  // space stays and must be skipped.
  bytes.insert(bytes.end(), json.begin(), json.end() - 1);
  bytes.insert(bytes.end(), {2, 0, 0, 0, 1, 7, 0, 0, 0, 0, 0, 0, 0});
  std::span<const std::uint8_t> cursor(bytes);
  auto first = FieldValue::deserialize(cursor);
  ASSERT_TRUE(first) << first.error().message();
  // The brace inside the string must not end the object. With no length prefix, a wrong end would
  // also misplace the cursor for the u64 that follows.
  EXPECT_EQ(first->value.debug(), R"(JsonObject({"a":"}"}))");
  auto second = FieldValue::deserialize(cursor);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second->value.as_u64(), 7u);
}

TEST(FieldValue, JsonNestingLimit) {
  // The outer object counts as level one and each array adds one, so nested(3) gives {"a":[[]]}.
  // Depth must be at least 2, or the key would have no value.
  auto nested = [](int depth) {
    Bytes b{1, 0, 0, 0, 8};
    b.insert(b.end(), {'{', '"', 'a', '"', ':'});
    for (int i = 1; i < depth; ++i) b.push_back('[');
    for (int i = 1; i < depth; ++i) b.push_back(']');
    b.push_back('}');
    return b;
  };
  for (int depth : {2, 127, 128, 500}) {
    const Bytes b = nested(depth);
    std::span<const std::uint8_t> cursor(b);
    // 127 levels are accepted and 128 are refused. The limit keeps hostile nesting from growing
    // the parser's work without bound.
    EXPECT_EQ(FieldValue::deserialize(cursor).has_value(), depth < 128) << depth;
  }
}

TEST(FieldValue, EveryCutOfAValidDocumentFailsCleanly) {
  Document doc;
  doc.add_text(Field(0), "name");
  doc.add(Field(1), Value::pre_tok_str(pre_tokenized()));
  doc.add_json_object(Field(2), parse_json(R"({"k":[1,2]})"));
  doc.add_bytes(Field(3), Bytes{9, 9});
  const Bytes full = serialized(doc);
  // Starts with empty input and stops one byte short of the full document, so each cut lacks
  // something.
  for (std::size_t n = 0; n < full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    std::span<const std::uint8_t> cursor(cut);
    auto back = Document::deserialize(cursor);
    // A cut text may still read, but never as the whole document.
    if (back) {
      EXPECT_NE(*back, doc) << n;
    }
  }
}

TEST(FieldValue, WritingRefusesTextsThatCannotBeReadBack) {
  // The 42 stands for data written earlier, which makes a partial write or an overeager rollback
  // visible.
  Bytes out{42};
  auto r = FieldValue{Field(0), Value::str("\xFF")}.serialize(out);
  ASSERT_FALSE(r);
  EXPECT_EQ(out, Bytes{42}) << "a failed write leaves the sink as it was";
  auto p = FieldValue{Field(0), Value::pre_tok_str({"\xC3", {}})}.serialize(out);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), IoErrorKind::Other);
  EXPECT_EQ(p.error().message(), "Failed to dump Value::PreTokStr(_) to json.");
  // The first value alone could be written, but the second cannot. The document has to take back
  // its count and the first value too, not just the value that failed.
  Document doc;
  doc.add_text(Field(0), "fine");
  doc.add_facet(Field(1), Facet::from_encoded("\xFF"));
  EXPECT_FALSE(doc.serialize(out));
  EXPECT_EQ(out, Bytes{42});
}

TEST(Value, DebugText) {
  // Text is quoted and escaped, a whole f64 keeps its ".0", and half a second before the epoch
  // prints as 23:59:59.5 of the previous day.
  struct Case {
    Value value;
    std::string expected;
  } cases[] = {
      {Value::str("hello"), "Str(\"hello\")"},
      {Value::str("a\"\n"), "Str(\"a\\\"\\n\")"},
      {Value::u64(5), "U64(5)"},
      {Value::i64(-5), "I64(-5)"},
      {Value::f64(1.0), "F64(1.0)"},
      {Value::f64(0.25), "F64(0.25)"},
      {Value::date(DateTime::from_timestamp_secs(86400 + 61)), "Date(1970-01-02T00:01:01Z)"},
      {Value::date(DateTime::from_timestamp_nanos(-500'000'000)), "Date(1969-12-31T23:59:59.5Z)"},
      {Value::facet(*Facet::from_text("/a/b")), "Facet(Facet(/a/b))"},
      {Value::bytes(Bytes{1, 2}), "Bytes([1, 2])"},
      {Value::json_object(parse_json(R"({"b":1,"a":true})")), R"(JsonObject({"a":true,"b":1}))"},
      {Value::pre_tok_str({"x", {}}), "PreTokStr(PreTokenizedString { text: \"x\", tokens: [] })"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.debug(), c.expected);
}

}  // namespace
}  // namespace tessera::schema

namespace tessera::schema {
namespace {

TEST(Document, ReadFromOwnedBytesAdvancesPastIt) {
  Document doc;
  doc.add_text(Field(0), "a");
  doc.add_u64(Field(1), 2);
  Bytes bytes;
  ASSERT_TRUE(doc.serialize(bytes));
  // The second write appends, so two copies lie back to back. Each read has to stop exactly at the
  // end of its copy, or the second one would start at the wrong byte.
  ASSERT_TRUE(doc.serialize(bytes));
  common::OwnedBytes owned(bytes);
  for (int i = 0; i < 2; ++i) {
    auto back = Document::deserialize(owned);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, doc);
  }
  EXPECT_TRUE(owned.empty());
  EXPECT_EQ(core::to_debug_string(doc),
            "Document { field_values: [FieldValue { field: Field(0), value: Str(\"a\") }, "
            "FieldValue { field: Field(1), value: U64(2) }] }");
}

// Passing a non-object breaks a precondition and ends the process, so callers must check the JSON
// kind first.
TEST(ValueDeathTest, JsonObjectValueMustBeAnObject) {
  EXPECT_DEATH((void)Value::json_object(json::Value::u64(1)), "Value::json_object needs a JSON object");
}

}  // namespace
}  // namespace tessera::schema
