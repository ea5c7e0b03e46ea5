/*
 * Checks the JSON kit from text to values and back: parsing, compact and pretty writing, reading
 * records straight from a cursor, choosing a variant by name or index, and handling ill-formed
 * UTF-8. Many tests run tables of input and expected text, so the wording of an error and its line
 * and column are part of what is checked. Small helpers turn either outcome, value or error, into
 * one string, which lets accepted and refused inputs share a table.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tessera/json/json.h"

namespace json = tessera::json;

namespace {

std::string error_of(std::string_view text, json::ReadOptions options = {}) {
  auto v = json::parse(text, options);
  if (v) return "<ok>";
  return v.error().to_string();
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, SyntaxErrorsCarryTheirPlace) {
  // Columns start at 1 and a newline restarts the count. A wrong character is reported at its own
  // column: in `{"a":1} x` the object takes seven columns and the space one, so x is at 9. An end
  // of input is reported at the last character read, hence column 5 for `{"a":` and column 0 for
  // an empty text. The lone surrogate is noticed at column 8, where a second escape would have to
  // begin.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1}{}", "trailing characters at line 1 column 8"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1\n \"b\":2}", "expected `,` or `}` at line 2 column 2"},
      {"[1,\n2", "EOF while parsing a list at line 2 column 1"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(JsonReader, EofErrorsAreTheirOwnCategory) {
  // The first text could still be completed by more input; in the second the brace is wrong
  // whatever follows.
  EXPECT_TRUE(json::parse("[1,").error().is_eof());
  EXPECT_FALSE(json::parse("[1,}").error().is_eof());
}

TEST(JsonReader, NestingIsCappedAt128) {
  EXPECT_TRUE(json::parse(nested(128)));
  // The limit counts open containers, objects and arrays alike, and is inclusive. The 129th
  // bracket is refused at its own column; in the next case the object uses up one level, so the
  // 128th bracket is one too many, at column 5 + 128 = 133.
  EXPECT_EQ(error_of(nested(129)), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(error_of("{\"a\":" + nested(128) + "}"), "recursion limit exceeded at line 1 column 133");
  EXPECT_TRUE(json::parse(nested(127), {.max_depth = 127}));
  EXPECT_FALSE(json::parse(nested(128), {.max_depth = 127}));
}

TEST(JsonReader, NumbersKeepTheirKindExactly) {
  // Integers are held as u64, or as i64 when negative, and both types are tried at their ends.
  // Going through a double would lose digits, since above 2^53 neighbouring integers can share one
  // double.
  auto v = json::parse("[0, 4294967296, 18446744073709551615, -1, -9223372036854775808, 18446744073709551616, "
                       "1.5, -0, 1e-400, 0.1]");
  ASSERT_TRUE(v);
  const auto& a = v->items();
  EXPECT_EQ(a[0].as_u64(), 0u);
  EXPECT_EQ(a[1].as_u64(), 4294967296u);
  EXPECT_EQ(a[2].as_u64(), UINT64_MAX);
  EXPECT_EQ(a[3].as_i64(), -1);
  EXPECT_EQ(a[4].as_i64(), INT64_MIN);
  EXPECT_EQ(a[5].kind(), json::Kind::F64);  // beyond u64: a double, as serde_json reads it
  EXPECT_EQ(a[6].as_f64(), 1.5);
  // An integer zero has no sign, so -0 is read as a double to keep it.
  EXPECT_EQ(a[7].kind(), json::Kind::F64);
  EXPECT_TRUE(std::signbit(a[7].as_f64()));
  // A number too small for a double becomes zero without an error, unlike one too large, which is
  // refused as out of range.
  EXPECT_EQ(a[8].as_f64(), 0.0);
  EXPECT_EQ(a[9].as_f64(), 0.1);
  // Doubles are written with a fraction or an exponent, so that reading the text back gives
  // doubles again and not integers.
  EXPECT_EQ(json::to_string(*v), "[0,4294967296,18446744073709551615,-1,-9223372036854775808,1.8446744073709552e19,"
                                 "1.5,-0.0,0.0,0.1]");
}

TEST(JsonReader, StringsDecodeEscapesAndKeepUtf8) {
  // The raw literal hands the backslashes to the parser untouched. D83D and DE00 form one
  // surrogate pair: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, a single character of four UTF-8
  // bytes.
  auto v = json::parse(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "日本"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->items()[0].str(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(v->items()[1].str(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(v->items()[2].str(), "日本");
}

TEST(JsonReader, PrefixStopsAfterTheValue) {
  std::size_t consumed = 0;
  auto v = json::parse_prefix(" {\"a\":[1]}\x01\x02rest", consumed);
  ASSERT_TRUE(v);
  // The leading space counts and the object takes nine characters, so 1 + 9 = 10; the control
  // bytes after it cause no error.
  EXPECT_EQ(consumed, 10u);
  EXPECT_EQ(v->find("a")->items()[0].as_u64(), 1u);
}

TEST(JsonReader, ObjectsKeepOrderAndRepeatedKeys) {
  auto v = json::parse("{\"b\":1,\"a\":2,\"b\":3}");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members().size(), 3u);
  EXPECT_EQ(v->members()[1].key, "a");
  // With a repeated key, find gives the last value, while members keeps all three entries in text
  // order. Record reading is stricter and refuses a second occurrence of a field it reads.
  EXPECT_EQ(v->find("b")->as_u64(), 3u);
  EXPECT_EQ(json::to_string(*v), "{\"b\":1,\"a\":2,\"b\":3}");
}

TEST(JsonWriter, EscapesTable) {
  // Control characters take the short escape where JSON has one and four hex digits otherwise;
  // DEL, the slash and non-ASCII text pass through. The string with a NUL needs its explicit
  // length, since a plain conversion would stop at the first byte.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f/", "\"\x7f/\""},
      {"é日本😀", "\"é日本😀\""},
  };
  for (const auto& c : cases) {
    std::string out;
    json::append_quoted(out, c.in);
    EXPECT_EQ(out, c.out);
    auto back = json::parse(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(back->str(), c.in);
  }
}

// Ill-formed UTF-8 never reaches the text: it is written as U+FFFD, and the text reads
// back.
TEST(JsonWriter, IllFormedUtf8IsWrittenAsReplacementCharacters) {
  // The surrogate row also has a real quote after the bad bytes: it must still come out escaped,
  // or it would end the string early and break the text.
  const std::pair<std::string, std::string> cases[] = {
      {"\xff", "\"\xEF\xBF\xBD\""},
      {"a\xC3", "\"a\xEF\xBF\xBD\""},                    // cut sequence
      {"\xED\xA0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\\\"\""},  // surrogate, then an escape
  };
  for (const auto& [in, expected] : cases) {
    std::string out;
    json::append_quoted(out, in);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(json::parse(out).has_value()) << out;
  }
}

TEST(JsonWriter, DoublesInShortestRoundTripForm) {
  // 1e15 and 1e-5 are still written positionally, 1e16 and 1e-6 with an exponent. The last two
  // rows are the smallest subnormal and the largest finite double.
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},       {0.1, "0.1"},          {-2.5, "-2.5"},    {0.0, "0.0"},
      {1e15, "1000000000000000.0"},              {1e16, "1e16"},    {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"}, {1e-5, "0.00001"},     {1e-6, "1e-6"},    {123.456, "123.456"},
      {1.2345678901234568e20, "1.2345678901234568e20"},             {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::append_f64(out, c.d);
    EXPECT_EQ(out, c.text);
    auto back = json::parse(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->as_f64(), c.d);
  }
  json::Writer w;
  // JSON has no text for NaN, so the writer puts null, which does not read back as a number.
  w.f64(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(w.str(), "null");
}

TEST(JsonWriter, PrettyFormWithEmptyContainers) {
  auto v = json::parse(R"({"a":[],"b":{},"c":[1,{"d":null}],"e":"x"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_string(*v, json::Style::Pretty),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    {\n"
            "      \"d\": null\n"
            "    }\n"
            "  ],\n"
            "  \"e\": \"x\"\n"
            "}");
  EXPECT_EQ(json::to_string(json::Value::array(), json::Style::Pretty), "[]");
  EXPECT_EQ(json::to_string(*v), R"({"a":[],"b":{},"c":[1,{"d":null}],"e":"x"})");
}

// A two-field record read by the kit's record reader; the fields' values show up
// in the result so that a row can check what was read, not only that it was.
std::string record_result(std::string_view text, json::RecordForm form = {"struct Version"}) {
  std::optional<std::uint32_t> major, minor;
  auto read = json::read_text(text, [&](json::Cursor& in) {
    // Major must be present and takes no null; minor may be missing or null, both shown as "-".
    // The order of this list is also the order of the array form, so `[1,2]` gives 1.2.
    return json::read_record(in, form,
                             {
                                 {"major", json::Presence::Required, json::into(major, json::read_u32)},
                                 {"minor", json::Presence::Optional, json::into_unless_null(minor, json::read_u32)},
                             });
  });
  if (!read) return read.error().to_string();
  return fmt::format("{}.{}", *major, minor ? std::to_string(*minor) : "-");
}

TEST(JsonRecord, ObjectAndArrayForms) {
  const json::RecordForm counted{.expecting = "struct Version", .extra = json::ExtraElements::CountOnly};
  const json::RecordForm object_only{.expecting = "struct Version", .positional = false};
  // Where an error points depends on its kind. A value of the wrong type is reported at its start,
  // an integer out of range at its last digit: 4294967296 starts at column 10 and is reported at
  // 19. A repeated key is reported at its closing quote, a missing field or wrong length at the
  // closing brace or bracket. An array needs both elements although minor is optional, unless
  // min_elements lowers that.
  struct Case {
    std::string text;
    json::RecordForm form;
    std::string result;
  } cases[] = {
      {R"({"major":1,"minor":2})", {"struct Version"}, "1.2"},
      {R"({"minor":2, "x":[{"y":1}], "major":1})", {"struct Version"}, "1.2"},
      {R"({"major":1})", {"struct Version"}, "1.-"},
      {R"({"major":1,"minor":null})", {"struct Version"}, "1.-"},
      {"[1,2]", {"struct Version"}, "1.2"},
      {"[1,null]", {"struct Version"}, "1.-"},
      {R"({"a":1,"major":1,"major":2})", {"struct Version"}, "duplicate field `major` at line 1 column 24"},
      {R"({"minor":1})", {"struct Version"}, "missing field `major` at line 1 column 11"},
      {"[1]", {"struct Version"}, "invalid length 1, expected struct Version with 2 elements at line 1 column 3"},
      {"[1]", {.expecting = "struct Version", .min_elements = 1}, "1.-"},
      {"[1,2,3]", {"struct Version"}, "invalid length 3, expected struct Version with 2 elements at line 1 column 7"},
      {"[1,2,3]", counted, "invalid length 3, expected 2 elements in sequence at line 1 column 7"},
      {"[1,2]", object_only, "invalid type: sequence, expected struct Version at line 1 column 1"},
      {R"("x")", {"struct Version"}, "invalid type: string \"x\", expected struct Version at line 1 column 1"},
      {R"({"major":"1","minor":2})", {"struct Version"}, "invalid type: string \"1\", expected u32 at line 1 column 10"},
      {R"({"major":4294967296,"minor":2})", {"struct Version"},
       "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"({"major":-1,"minor":2})", {"struct Version"}, "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"major":1.5,"minor":2})", {"struct Version"},
       "invalid type: floating point `1.5`, expected u32 at line 1 column 10"},
      {R"({"major":null,"minor":2})", {"struct Version"}, "invalid type: null, expected u32 at line 1 column 10"},
      {R"({"major":true,"minor":2})", {"struct Version"}, "invalid type: boolean `true`, expected u32 at line 1 column 10"},
      // Text order: the first failure met is the one reported.
      {R"({"minor":"x","major":1,"major":2})", {"struct Version"},
       "invalid type: string \"x\", expected u32 at line 1 column 10"},
      {R"({"major":1,"major":"x"})", {"struct Version"}, "duplicate field `major` at line 1 column 18"},
      // Text that is not JSON is refused before anything of the record.
      {R"({"major":"x","minor":2,})", {"struct Version"}, "trailing comma at line 1 column 24"},
      {R"({"major":1,"minor":2} 3)", {"struct Version"}, "trailing characters at line 1 column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(record_result(c.text, c.form), c.result) << c.text;
}

// A key the record does not read is stepped over without converting its value: it
// need only be well-formed JSON. A value the record reads is converted and keeps
// its error.
TEST(JsonRecord, SkippedValuesNeedOnlyBeWellFormed) {
  // The depth limit is 3 here, with the record itself as level 1. The row with an object inside an
  // array reaches level 3 and passes; `[[[1]]]` needs a fourth level and stops at its third
  // bracket, column 21. Skipping checks that an escape has four hex digits, but not that
  // surrogates pair up.
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {R"({"major":1,"note":1e400})", "1.-"},
      {R"({"major":1,"note":-1e400})", "1.-"},
      {R"({"major":1,"note":"\ud800"})", "1.-"},
      {R"({"major":1,"note":"\udc00x\ud800\u0041"})", "1.-"},
      {R"({"note":[1e999,"\ud800",{"\ud800":0}],"major":1})", "1.-"},
      {R"([1,"a",1e400])", "invalid length 3, expected struct Version with 2 elements at line 1 column 13"},
      {R"({"major":1e400})", "number out of range at line 1 column 14"},
      {R"({"major":1,"minor":"\ud800"})", "unexpected end of hex escape at line 1 column 27"},
      // Still JSON: a skipped value that is not is refused.
      {R"({"major":1,"note":1e})", "invalid number at line 1 column 21"},
      {R"({"major":1,"note":"\ud8"})", "invalid escape at line 1 column 24"},
      {R"({"major":1,"note":"\q"})", "invalid escape at line 1 column 21"},
      {"{\"major\":1,\"note\":\"\xff\"}", "invalid unicode code point at line 1 column 20"},
      {"{\"major\":1,\"note\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 21"},
      {R"({"major":1,"note":[1,]})", "trailing comma at line 1 column 22"},
      {R"({"major":1,"note":tru})", "expected ident at line 1 column 22"},
      {R"({"major":1,"note":[[[1]]]})", "recursion limit exceeded at line 1 column 21"},
  };
  for (const auto& c : cases) {
    std::optional<std::uint32_t> major;
    std::optional<std::string> minor;
    auto read = json::read_text(
        c.text,
        [&](json::Cursor& in) {
          return json::read_record(in, {"struct Version"},
                                   {
                                       {"major", json::Presence::Required, json::into(major, json::read_u32)},
                                       {"minor", json::Presence::Optional, json::into(minor, json::read_str)},
                                   });
        },
        json::ReadOptions{.max_depth = 3});
    const std::string got = read ? fmt::format("{}.{}", *major, minor ? "?" : "-") : read.error().to_string();
    EXPECT_EQ(got, c.result) << c.text;
  }
}

TEST(JsonRecord, DebugFormQuotesTheMessage) {
  EXPECT_EQ(json::missing_field("minor", {1, 11}).debug(), "Error(\"missing field `minor`\", line: 1, column: 11)");
  EXPECT_EQ(json::custom("a \"b\"\n", {}).debug(), "Error(\"a \\\"b\\\"\\n\", line: 0, column: 0)");
  // Bytes that are not UTF-8 are quoted as every diagnostic form quotes them.
  EXPECT_EQ(json::custom("bad\xff", {}).debug(), "Error(\"bad\\xFF\", line: 0, column: 0)");
  EXPECT_EQ(json::custom("plain", {}).to_string(), "plain");
}

// The position in this list is the variant's index, so `position` is 2 by name and by number.
constexpr std::string_view kRecords[] = {"basic", "freq", "position"};

std::string variant_result(std::string_view text, json::VariantForms forms = {.single_key_object = true, .index = true}) {
  auto v = json::parse(text);
  if (!v) return "syntax";
  auto r = json::read_variant(*v, kRecords, forms);
  if (!r) return r.error().to_string();
  return std::to_string(*r);
}

TEST(JsonVariant, NameObjectOrIndex) {
  // In the object form the key alone selects the variant, whether its value is null or `{}`, and
  // exactly one key is required. An unknown name is reported at the end of its string,
  // `"positions"` being 11 characters long; the other errors point at the start.
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {R"("freq")", "1"},
      {R"({"position":null})", "2"},
      {R"({"basic":{}})", "0"},
      {"2", "2"},
      {R"("positions")", "unknown variant `positions`, expected one of `basic`, `freq`, `position` at line 1 column 11"},
      {R"({})", "invalid value: map, expected map with a single key at line 1 column 1"},
      {R"({"basic":null,"freq":null})", "invalid value: map, expected map with a single key at line 1 column 1"},
      {"3", "invalid value: integer `3`, expected variant index 0 <= i < 3 at line 1 column 1"},
      {"true", "invalid type: boolean `true`, expected string or map at line 1 column 1"},
      {"[]", "invalid type: sequence, expected string or map at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(variant_result(c.text), c.result) << c.text;
  // Without the index form an integer is a wrong type, even one that would be within range.
  EXPECT_EQ(variant_result("1", {.single_key_object = true, .index = false}),
            "invalid type: integer `1`, expected string or map at line 1 column 1");
}

TEST(JsonVariant, ListingOfExpectedNames) {
  constexpr std::string_view two[] = {"Asc", "Desc"};
  constexpr std::string_view one[] = {"only"};
  // The wording follows the number of names: three above gave "one of", two are joined by "or",
  // one stands alone. With a count of 0 there is no list to read, so a null pointer will do.
  EXPECT_EQ(json::unknown_variant("x", two, 2, {}).message(), "unknown variant `x`, expected `Asc` or `Desc`");
  EXPECT_EQ(json::unknown_variant("x", one, 1, {}).message(), "unknown variant `x`, expected `only`");
  EXPECT_EQ(json::unknown_variant("x", nullptr, 0, {}).message(), "unknown variant `x`, there are no variants");
}

TEST(JsonUtf8, Validation) {
  EXPECT_TRUE(json::is_valid_utf8("aé日😀"));
  // This pair would spell a slash in two bytes. Below, ED A0 80 would be U+D800 and F4 90 80 80
  // would be U+110000, one past the last code point; E6 announces three bytes and two are there.
  EXPECT_FALSE(json::is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(json::is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(json::is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(json::is_valid_utf8("\xE6\x97"));          // truncated
}

TEST(JsonUtf8, ReplacementOfIllFormedSequences) {
  // Bytes that begin a sequence correctly are replaced together: E6 97 is a good start cut short,
  // so one mark stands for both. A0 may not follow ED, so ED, A0 and 80 each get their own. The
  // literal after FF is split because b is a hex digit and would be taken into the escape.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"abc", "abc"},
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xE6\x97", "\uFFFD"},              // a truncated sequence is one replacement
      {"\xE6\x97x", "\uFFFDx"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},         // overlong: each byte on its own
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"日\x80本", "日\uFFFD本"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::replace_invalid_utf8(c.in), c.out) << c.in;
}

}  // namespace
