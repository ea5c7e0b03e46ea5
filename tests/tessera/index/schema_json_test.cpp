/*
 * Checks the JSON form of a schema in both directions: the text the writer gives, the wider set of
 * texts the reader accepts, and the exact messages with which it refuses the rest. The two helpers
 * carry the data: render turns a Schema into pretty-printed text, and read turns text into a
 * Schema or an error. The round trip chains them and expects an equal schema and identical text.
 * The accepting and refusing tests are tables of short schema texts run through read in a loop,
 * and each failing row prints its text. The tests share no state, so a row or a test can be added
 * without touching the others.
 */
#include "tessera/index/schema_json.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tessera::index {
namespace {

using namespace tessera::schema;

// The pretty style is part of what the tests rely on: the expected fragments below hold its line
// breaks and two-space indents, and the search for the first fast key needs the space after the
// colon. Another style would fail them without any change in content.
std::string render(const Schema& s) {
  json::Writer w(json::Style::Pretty);
  write_schema_json(s, w);
  return w.take();
}

// A failure comes back as the error of the Result, not as an exception, so callers test the result
// before they dereference it and can look at the message and line of the error.
json::Result<Schema> read(std::string_view text) { return json::read_text(text, read_schema_json); }

// Searches for two whole entries in place of comparing the full text. Since a fragment includes
// line breaks, indents and commas, it pins the order of the keys and the absence of further keys
// between them, while the other four fields of the schema stay free to change.
TEST(SchemaJsonTest, WritesTheFileIndexFieldsInFixedOrder) {
  const std::string text = render(testing::file_index_schema());
  EXPECT_NE(text.find(R"({
    "name": "content",
    "type": "text",
    "options": {
      "indexing": {
        "record": "position",
        "fieldnorms": true,
        "tokenizer": "default"
      },
      "stored": false
    }
  })"),
            std::string::npos)
      << text;
  // A bytes field writes fast as a plain boolean, even when it is false. Numeric fields differ:
  // there the key names a cardinality and is left out when there is no fast column.
  EXPECT_NE(text.find(R"({
    "name": "path",
    "type": "bytes",
    "options": {
      "indexed": true,
      "fieldnorms": true,
      "fast": false,
      "stored": true
    }
  })"),
            std::string::npos)
      << text;
  // An empty schema is the two characters alone; the pretty style puts no line break or space
  // between the brackets.
  EXPECT_EQ(render(SchemaBuilder().finish()), "[]");
}

// Builds one schema with every field kind, goes to text and back, and compares both the schema and
// the text. The values are picked so that a default filled in by the reader cannot hide something
// the writer left out.
TEST(SchemaJsonTest, EveryKindRoundTrips) {
  SchemaBuilder b;
  // Fields are numbered from 0 in the order they are appended: t is 0, t2 is 1, u is 2, i is 3,
  // and the second t is 11. The checks at the end use 3 and 11, so a field put in between shifts
  // them.
  b.append_field(FieldEntry::new_unchecked("t", FieldType::text({std::nullopt, true})));
  b.append_field(FieldEntry::new_unchecked(
      "t2", FieldType::text({TextFieldIndexing{IndexRecordOption::Freq, false, "en_stem"}, false})));
  // The options stand in the order indexed, fieldnorms, fast, stored. Indexed without fieldnorms
  // is the telling case: the reader lets an absent fieldnorms follow indexed, so this field comes
  // back equal only if the writer spells out the false.
  b.append_field(FieldEntry::new_unchecked("u", FieldType::u64({true, false, Cardinality::SingleValue, true})));
  b.append_field(FieldEntry::new_unchecked("i", FieldType::i64({false, false, std::nullopt, false})));
  b.append_field(FieldEntry::new_unchecked("f", FieldType::f64({true, true, Cardinality::MultiValues, false})));
  b.append_field(FieldEntry::new_unchecked("d", FieldType::date({true, true, std::nullopt, true})));
  b.append_field(FieldEntry::new_unchecked("facet", FieldType::facet({true})));
  b.append_field(FieldEntry::new_unchecked("b", FieldType::bytes({false, false, true, false})));
  b.append_field(FieldEntry::new_unchecked(
      "j", FieldType::json_object({true, TextFieldIndexing{IndexRecordOption::Basic, true, "raw"}})));
  b.append_field(FieldEntry::new_unchecked("j2", FieldType::json_object({false, std::nullopt})));
  // The quote, backslash and tab have to be escaped inside a JSON string, and the accented letters
  // go beyond ASCII. The equality below fails if writer and reader disagree about one of them.
  b.append_field(FieldEntry::new_unchecked("quote\"back\\slash\tété", FieldType::facet({false})));
  b.append_field(FieldEntry::new_unchecked("t", FieldType::facet({false})));  // a name given twice
  const Schema schema = std::move(b).finish();

  const std::string text = render(schema);
  EXPECT_EQ(text.find("\"fast\": \"single\""), text.find("\"fast\""));  // the first fast key is u64's
  // Absent indexing, as in t and j2, is written as an explicit null and not dropped like an absent
  // numeric fast.
  EXPECT_NE(text.find("\"indexing\": null"), std::string::npos);
  auto back = read(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_TRUE(*back == schema);
  // Both entries named t survive the reading, and the lookup by name gives the later one, 11 and
  // not 0.
  EXPECT_EQ(back->field_by_name("t"), Field(11));
  // Writing the schema that was read must give the same text to the byte, which also covers key
  // order and would show a difference that the equality of schemas does not look at.
  EXPECT_EQ(render(*back), text);
  // A numeric field without fast column has no "fast" key at all.
  auto i_field = back->entry_of(Field(3));
  EXPECT_FALSE(i_field.field_type.numeric_options()->fast);
}

// Accepted forms that differ from what the writer produces.
TEST(SchemaJsonTest, LenientForms) {
  // The text is a schema of one field, and expected is the type that field must have after
  // reading. The name plays no part in the comparison.
  struct Case {
    std::string_view text;
    FieldType expected;
  };
  // Shared by the rows that spell the same indexing in different ways: with reordered keys, a
  // one-key object, an integer or a position in an array. Its members stand in the order the array
  // form uses: record, fieldnorms, tokenizer.
  const TextFieldIndexing pos{IndexRecordOption::Position, true, "default"};
  // An integer counts the variants from 0 in the order the refusal messages list them. So type 0
  // is text, 1 is u64 and 7 is json_object, record 1 is freq and 2 is position, and fast 1 is
  // multi. In an array each element takes the place of a key, and a null fieldnorms still follows
  // indexed: the date row with true, null, single, true comes out with fieldnorms true.
  const Case cases[] = {
      // options before type, extra keys, reordered keys
      {R"([{"options": {"stored": true, "indexing": null}, "comment": [1, {"x": 2}], "type": "text", "name": "a"}])",
       FieldType::text({std::nullopt, true})},
      {R"([{"name": "a", "type": "text", "options": {"stored": false}}])", FieldType::text({std::nullopt, false})},
      {R"([{"name": "a", "type": "text", "options": {"indexing": {"tokenizer": "default", "x": 1, "fieldnorms": true, "record": "position"}, "stored": true}}])",
       FieldType::text({pos, true})},
      // one-key object and integer forms of enumerated values
      {R"([{"name": "a", "type": {"text": null}, "options": {"indexing": {"record": {"position": {}}, "fieldnorms": true, "tokenizer": "default"}, "stored": true}}])",
       FieldType::text({pos, true})},
      {R"([{"name": "a", "type": 0, "options": {"indexing": {"record": 2, "fieldnorms": true, "tokenizer": "default"}, "stored": true}}])",
       FieldType::text({pos, true})},
      {R"([{"name": "a", "type": 1, "options": {"indexed": true, "fast": 1, "stored": false}}])",
       FieldType::u64({true, true, Cardinality::MultiValues, false})},
      // fieldnorms absent or null follows indexed
      {R"([{"name": "a", "type": "i64", "options": {"indexed": false, "stored": false}}])",
       FieldType::i64({false, false, std::nullopt, false})},
      {R"([{"name": "a", "type": "f64", "options": {"indexed": true, "fieldnorms": null, "fast": null, "stored": false}}])",
       FieldType::f64({true, true, std::nullopt, false})},
      {R"([{"name": "a", "type": "bytes", "options": {"indexed": true, "fast": false, "stored": true}}])",
       FieldType::bytes({true, true, false, true})},
      {R"([{"name": "a", "type": "bytes", "options": {"indexed": false, "fieldnorms": null, "fast": true, "stored": true}}])",
       FieldType::bytes({false, false, true, true})},
      // positional options and indexing records
      {R"([{"name": "a", "type": "text", "options": [["position", true, "default"], true]}])",
       FieldType::text({pos, true})},
      {R"([{"name": "a", "type": "text", "options": [null, false]}])", FieldType::text({std::nullopt, false})},
      {R"([{"name": "a", "type": "date", "options": [true, null, "single", true]}])",
       FieldType::date({true, true, Cardinality::SingleValue, true})},
      {R"([{"name": "a", "type": "bytes", "options": [true, false, true, false]}])",
       FieldType::bytes({true, false, true, false})},
      {R"([{"name": "a", "type": "facet", "options": [true]}])", FieldType::facet({true})},
      {R"([{"name": "a", "type": "json_object", "options": [true, null]}])",
       FieldType::json_object({true, std::nullopt})},
      {R"([{"name": "a", "type": 7, "options": {"indexing": [1, false, "raw"], "stored": false}}])",
       FieldType::json_object({false, TextFieldIndexing{IndexRecordOption::Freq, false, "raw"}})},
  };
  // The two assertions end the test at the first row that does not read or does not give exactly
  // one field, because the last check dereferences the result and asks for field 0. A wrong type
  // only marks the row as failed and the loop goes on.
  for (const Case& c : cases) {
    auto s = read(c.text);
    ASSERT_TRUE(s) << c.text << "\n" << s.error().to_string();
    ASSERT_EQ(s->num_fields(), 1u) << c.text;
    EXPECT_TRUE(s->entry_of(Field(0)).field_type == c.expected) << c.text;
  }
  // Reading takes both names as they stand, the empty one and the one with a leading hyphen, and
  // keeps them as separate fields.
  auto odd_names = read(R"([{"name": "", "type": "facet", "options": {"stored": true}}, {"name": "-x", "type": "facet", "options": {"stored": true}}])");
  ASSERT_TRUE(odd_names);
  EXPECT_EQ(odd_names->num_fields(), 2u);
  EXPECT_EQ(odd_names->field_name(Field(1)), "-x");
  EXPECT_EQ(read("[]")->num_fields(), 0u);
}

// Pins which failure is reported when a text has several. The reader reports the first one met in
// text order, and a missing key is met only where its object closes. So in the row with type u64,
// empty options and then name 5, the options object closes first and the message is about indexed,
// not about the bad name. An object with options but no type reports the type, since options have
// no meaning until the type is known.
TEST(SchemaJsonTest, Refusals) {
  struct Case {
    std::string_view text;
    // The whole message without its position, compared for equality, so a change of wording in the
    // reader has to be carried over here.
    std::string_view message;
  };
  // The rows mark the edges of the lenient forms. With eight types, index 7 reads and 8 is
  // refused; likewise 3 for a record and 2 for a cardinality. Null means absent for a numeric
  // fast, but the fast of a bytes field is a boolean without a default, so null is refused there.
  // The array forms have no defaults at all: three elements for a numeric field are refused
  // although fieldnorms could be left out by key, and the reported length counts every element
  // given, 5 when one is too many.
  const Case cases[] = {
      {R"({})", "invalid type: map, expected struct Schema"},
      {R"([[]])", "invalid type: sequence, expected struct FieldEntry"},
      {R"([{"name": 3, "type": "text", "options": {}}])", "invalid type: integer `3`, expected a string"},
      {R"([{"name": "a", "type": "TEXT", "options": {}}])",
       "unknown variant `TEXT`, expected one of `text`, `u64`, `i64`, `f64`, `date`, `facet`, `bytes`, `json_object`"},
      {R"([{"name": "a", "type": 8, "options": {}}])", "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {R"([{"name": "a", "type": true, "options": {}}])", "invalid type: boolean `true`, expected string or map"},
      {R"([{"name": "a", "type": {}, "options": {}}])", "invalid value: map, expected map with a single key"},
      {R"([{"name": "a", "type": {"text": null, "u64": null}, "options": {}}])",
       "invalid value: map, expected map with a single key"},
      {R"([{"name": "a", "type": "text", "options": {"indexing": {"record": "positions", "fieldnorms": true, "tokenizer": "x"}, "stored": true}}])",
       "unknown variant `positions`, expected one of `basic`, `freq`, `position`"},
      {R"([{"name": "a", "type": "text", "options": {"indexing": {"record": 3, "fieldnorms": true, "tokenizer": "x"}, "stored": true}}])",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"([{"name": "a", "type": "u64", "options": {"indexed": true, "fast": "many", "stored": true}}])",
       "unknown variant `many`, expected `single` or `multi`"},
      {R"([{"name": "a", "type": "u64", "options": {"indexed": true, "fast": 2, "stored": true}}])",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      // missing keys, in the reported order
      {R"([{"type": "text"}])", "missing field `name`"},
      {R"([{"name": "a"}])", "missing field `type`"},
      {R"([{"name": "a", "options": {}}])", "missing field `type`"},
      {R"([{"name": "a", "type": "text"}])", "missing field `options`"},
      {R"([{"name": "a", "type": "u64", "options": {}}])", "missing field `indexed`"},
      {R"([{"name": "a", "type": "u64", "options": {"indexed": true}}])", "missing field `stored`"},
      {R"([{"name": "a", "type": "bytes", "options": {"stored": true}}])", "missing field `indexed`"},
      {R"([{"name": "a", "type": "bytes", "options": {"indexed": true, "stored": true}}])", "missing field `fast`"},
      {R"([{"name": "a", "type": "bytes", "options": {"indexed": true, "fast": true}}])", "missing field `stored`"},
      {R"([{"name": "a", "type": "text", "options": {"indexing": {}, "stored": true}}])", "missing field `record`"},
      {R"([{"name": "a", "type": "text", "options": {"indexing": {"record": "basic"}, "stored": true}}])",
       "missing field `fieldnorms`"},
      {R"([{"name": "a", "type": "text", "options": {"indexing": {"record": "basic", "fieldnorms": true}, "stored": true}}])",
       "missing field `tokenizer`"},
      {R"([{"name": "a", "type": "text", "options": {"indexing": null}}])", "missing field `stored`"},
      {R"([{"name": "a", "type": "json_object", "options": {}}])", "missing field `stored`"},
      {R"([{"name": "a", "type": "facet", "options": {}}])", "missing field `stored`"},
      // the first failure in the text wins over an absent key
      {R"([{"type": "TEXT", "options": {}}])",
       "unknown variant `TEXT`, expected one of `text`, `u64`, `i64`, `f64`, `date`, `facet`, `bytes`, `json_object`"},
      {R"([{"type": "u64", "options": {}, "name": 5}])", "missing field `indexed`"},
      {R"([{"options": {"stored": 1}, "type": "facet"}])", "invalid type: integer `1`, expected a boolean"},
      {R"([{"type": "facet", "type": "facet"}])", "duplicate field `type`"},
      // duplicates
      {R"([{"name": "a", "name": "b", "type": "facet", "options": {"stored": true}}])", "duplicate field `name`"},
      {R"([{"name": "a", "type": "facet", "type": "facet", "options": {"stored": true}}])", "duplicate field `type`"},
      {R"([{"name": "a", "options": {"stored": true}, "options": {"stored": true}, "type": "facet"}])",
       "duplicate field `options`"},
      {R"([{"name": "a", "type": "facet", "options": {"stored": true}, "type": "facet"}])", "duplicate field `type`"},
      {R"([{"name": "a", "type": "facet", "options": {"stored": true, "stored": false}}])", "duplicate field `stored`"},
      // wrong kinds of value; null only where a default exists
      {R"([{"name": "a", "type": "facet", "options": "x"}])", "invalid type: string \"x\", expected struct FacetOptions"},
      {R"([{"name": "a", "type": "text", "options": 1}])", "invalid type: integer `1`, expected struct TextOptions"},
      {R"([{"name": "a", "type": "u64", "options": null}])", "invalid type: null, expected struct NumericOptionsDeser"},
      {R"([{"name": "a", "type": "bytes", "options": true}])",
       "invalid type: boolean `true`, expected struct BytesOptionsDeser"},
      {R"([{"name": "a", "type": "json_object", "options": 2}])",
       "invalid type: integer `2`, expected struct JsonObjectOptions"},
      {R"([{"name": "a", "type": "text", "options": {"indexing": "x", "stored": true}}])",
       "invalid type: string \"x\", expected struct TextFieldIndexing"},
      {R"([{"name": "a", "type": "text", "options": {"stored": null}}])", "invalid type: null, expected a boolean"},
      {R"([{"name": "a", "type": "bytes", "options": {"indexed": true, "fast": null, "stored": true}}])",
       "invalid type: null, expected a boolean"},
      // positional forms of the wrong length
      {R"([{"name": "a", "type": "text", "options": [null]}])", "invalid length 1, expected struct TextOptions with 2 elements"},
      {R"([{"name": "a", "type": "text", "options": [null, true, 1]}])",
       "invalid length 3, expected struct TextOptions with 2 elements"},
      {R"([{"name": "a", "type": "u64", "options": [true, true, null]}])",
       "invalid length 3, expected struct NumericOptionsDeser with 4 elements"},
      {R"([{"name": "a", "type": "u64", "options": [true, true, null, true, true]}])",
       "invalid length 5, expected struct NumericOptionsDeser with 4 elements"},
      {R"([{"name": "a", "type": "bytes", "options": []}])", "invalid length 0, expected struct BytesOptionsDeser with 4 elements"},
      {R"([{"name": "a", "type": "facet", "options": []}])", "invalid length 0, expected struct FacetOptions with 1 element"},
      {R"([{"name": "a", "type": "json_object", "options": [true]}])",
       "invalid length 1, expected struct JsonObjectOptions with 2 elements"},
      {R"([{"name": "a", "type": "text", "options": [["basic", true], true]}])",
       "invalid length 2, expected struct TextFieldIndexing with 3 elements"},
      // a bad value is met before a later duplicate
      {R"([{"name": "a", "type": "facet", "options": {"stored": 1, "stored": true}}])",
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const Case& c : cases) {
    auto s = read(c.text);
    // Has to stop the test, because the lines after it ask for an error that a successful result
    // does not hold.
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().message(), c.message) << c.text;
    // A line above 0 shows that the error was given a place in the text, also when it is raised
    // deep inside nested options.
    EXPECT_GT(s.error().line(), 0u) << c.text;
  }
}

}  // namespace
}  // namespace tessera::index
