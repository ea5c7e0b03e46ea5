/*
 * Pins the exact bytes of terms: a four-byte big-endian field number, a one-byte type code, then
 * the value. Integers, floats and dates take eight bytes whose unsigned bytewise order has to
 * match the numeric order. JSON terms are built by a writer that edits a term in place: path
 * segments are pushed and popped, and a typed value is set behind them. Small helpers turn terms
 * into vectors and strings, so that expectations can stand in tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tessera/schema/term.h"

namespace tessera::schema {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const Term& t) { return Bytes(t.as_slice().begin(), t.as_slice().end()); }
Bytes value_of(const Term& t) { return Bytes(t.value_bytes().begin(), t.value_bytes().end()); }
// An error comes back as its message in angle brackets, so a table can expect failures and normal
// text in the same string column.
std::string debug(const Term& t) {
  auto text = t.debug_text();
  return text ? *text : std::string("<") + std::string(text.error().message) + ">";
}

TEST(Term, NumericLayout) {
  EXPECT_EQ(bytes_of(term_from_field_u64(Field(1), 5)),
            (Bytes{0x00, 0x00, 0x00, 0x01, 0x75, 0, 0, 0, 0, 0, 0, 0, 0x05}));
  // The most significant byte, 0x01, has to come first, or terms would not sort by ascending
  // field.
  EXPECT_EQ(bytes_of(term_from_field_u64(Field(0x01020304), 0)).at(0), 0x01);
  // Signed values have their top bit flipped, so -1 (all ones) becomes 0x7F and seven 0xFF bytes
  // and sorts below 0, which becomes 0x80 and zeros. A float with a clear sign bit gets it set:
  // 1.0 goes from 0x3FF0... to 0xBFF0.... A float with the sign bit set has all its bits inverted:
  // -1.0 goes from 0xBFF0... to 0x400FFF....
  struct Case {
    Term term;
    std::uint8_t code;
    Bytes value;
  } cases[] = {
      {term_from_field_i64(Field(0), -1), 'i', {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {term_from_field_i64(Field(0), 0), 'i', {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {term_from_field_f64(Field(0), 1.0), 'f', {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {term_from_field_f64(Field(0), -1.0), 'f', {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {term_from_field_f64(Field(0), 0.0), 'f', {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {term_from_field_f64(Field(0), -0.0), 'f', {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      // 1969-12-31T23:59:59Z is -1; a fraction of a second encodes the whole second below it.
      {term_from_field_date(Field(0), DateTime::from_timestamp_secs(-1)), 'd',
       {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {term_from_field_date(Field(0), DateTime::from_timestamp_nanos(-1)), 'd',
       {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {term_from_field_date(Field(0), DateTime::from_timestamp_nanos(1'999'999'999)), 'd',
       {0x80, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.term.size(), TERM_NUMERIC_LEN);
    EXPECT_EQ(c.term.as_slice()[4], c.code);
    EXPECT_EQ(value_of(c.term), c.value) << debug(c.term);
  }
}

TEST(Term, BytewiseOrderIsNumericOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  // Each list has to be strictly ascending. -0.0 and 0.0 compare equal as doubles, yet they encode
  // as 0x7FFF... and 0x8000..., so as terms they are two distinct neighbours.
  const std::vector<double> floats = {-inf, -1e300, -2.5, -1.0, -1e-300, -0.0, 0.0, 1e-300, 1.0, 2.5, 1e300, inf};
  const std::vector<std::int64_t> ints = {INT64_MIN, -1'000'000, -2, -1, 0, 1, 2, 1'000'000, INT64_MAX};
  const std::vector<std::int64_t> secs = {-86400 * 365 * 100LL, -1, 0, 1, 1'700'000'000};
  auto check = [](std::vector<Term> terms) {
    // Comparing neighbours is enough because the order is transitive, and the strict test also
    // fails when two values share one encoding.
    for (std::size_t i = 1; i < terms.size(); ++i) EXPECT_LT(terms[i - 1], terms[i]) << debug(terms[i]);
  };
  std::vector<Term> ft, it, dt;
  for (double f : floats) ft.push_back(term_from_field_f64(Field(3), f));
  for (auto v : ints) it.push_back(term_from_field_i64(Field(3), v));
  for (auto s : secs) dt.push_back(term_from_field_date(Field(3), DateTime::from_timestamp_secs(s)));
  check(ft);
  check(it);
  check(dt);
  // The field comes first: any term of field 1 sorts before any of field 2.
  EXPECT_LT(term_from_field_text(Field(1), "zzz"), term_from_field_text(Field(2), ""));
  // Values read back.
  for (double f : floats) EXPECT_EQ(std::bit_cast<std::uint64_t>(*term_from_field_f64(Field(0), f).as_f64()),
                                    std::bit_cast<std::uint64_t>(f));
  for (auto v : ints) EXPECT_EQ(term_from_field_i64(Field(0), v).as_i64(), v);
}

TEST(Term, TextBytesAndRawBuilders) {
  EXPECT_EQ(bytes_of(term_from_field_text(Field(2), "ab")), (Bytes{0, 0, 0, 2, 's', 'a', 'b'}));
  const Bytes raw = {0, 255};
  EXPECT_EQ(bytes_of(term_from_field_bytes(Field(2), raw)), (Bytes{0, 0, 0, 2, 'b', 0, 255}));
  // The builder with an explicit type takes the value bytes as they are: two bytes under the U64
  // code are accepted although a number needs eight.
  EXPECT_EQ(bytes_of(term_from_field_with_type(Field(7), TermType::U64, raw)), (Bytes{0, 0, 0, 7, 'u', 0, 255}));
  // The facet loses its leading slash, and its inner separator becomes a zero byte.
  EXPECT_EQ(bytes_of(term_from_field_facet(Field(1), *Facet::from_text("/a/b"))),
            (Bytes{0, 0, 0, 1, 'h', 'a', 0, 'b'}));
  Term t = term_from_field_text(Field(9), "hello");
  EXPECT_EQ(t.field(), Field(9));
  EXPECT_EQ(t.typ(), TermType::Str);
  EXPECT_EQ(t.as_str(), "hello");
  EXPECT_EQ(t.as_u64(), std::nullopt);
}

TEST(Term, SettersKeepTheHeaderAndPadShortBuffers) {
  // Three bytes do not even fill the header. The setter pads with zeros up to five bytes before it
  // writes the eight value bytes, giving 13 in all.
  Term short_term = Term::from_bytes(Bytes{0, 0, 1});
  short_term.set_u64(5);
  EXPECT_EQ(bytes_of(short_term), (Bytes{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}));

  Term t = term_from_field_text(Field(4), "a long text value");
  t.set_i64(-1);
  EXPECT_EQ(t.size(), TERM_NUMERIC_LEN);
  EXPECT_EQ(t.field(), Field(4));
  EXPECT_EQ(t.as_slice()[4], 's') << "the type byte is not touched";
  // Value setters leave the type byte alone, so a term changed to another kind needs its type set
  // as well before as_f64() reads it.
  t.set_field_and_type(Field(4), TermType::F64);
  t.set_f64(1.0);
  EXPECT_EQ(t.as_f64(), 1.0);
}

TEST(Term, DebugText) {
  Term json_u64;
  {
    JsonTermWriter w(Field(1), json_u64);
    w.push_path_segment("a");
    w.push_path_segment("b");
    w.set_u64(7);
  }
  Term json_str;
  {
    JsonTermWriter w(Field(1), json_str);
    w.push_path_segment("a");
    w.push_path_segment("b");
    w.set_str("x");
  }
  // Three outcomes are covered. A decodable value is printed; a good header with a value that does
  // not decode, such as invalid UTF-8 or a JSON path without its end, leaves the value empty; a
  // missing or unknown type code gives an error.
  struct Case {
    Term term;
    std::string expected;
  } cases[] = {
      {term_from_field_u64(Field(2), 5), "Term(type=U64, field=2, 5)"},
      {term_from_field_with_type(Field(2), TermType::U64, Bytes{0, 0, 5}), "Term(type=U64, field=2, )"},
      {term_from_field_u64(Field(1), 5), "Term(type=U64, field=1, 5)"},
      {term_from_field_i64(Field(0), -3), "Term(type=I64, field=0, -3)"},
      {term_from_field_f64(Field(0), 1.5), "Term(type=F64, field=0, 1.5)"},
      {term_from_field_date(Field(0), DateTime::from_timestamp_secs(0)), "Term(type=Date, field=0, 1970-01-01T00:00:00Z)"},
      {term_from_field_date(Field(0), DateTime::from_timestamp_secs(-1)), "Term(type=Date, field=0, 1969-12-31T23:59:59Z)"},
      {term_from_field_text(Field(3), "a\"b"), "Term(type=Str, field=3, \"a\\\"b\")"},
      {term_from_field_text(Field(3), "\xFF"), "Term(type=Str, field=3, )"},
      {term_from_field_facet(Field(0), *Facet::from_text("/a/b\\/c")), "Term(type=Facet, field=0, \"/a/b\\\\/c\")"},
      {term_from_field_bytes(Field(0), Bytes{1, 2, 255}), "Term(type=Bytes, field=0, [1, 2, 255])"},
      {json_u64, "Term(type=Json, field=1, path=a.b, vtype=U64, 7)"},
      {json_str, "Term(type=Json, field=1, path=a.b, vtype=Str, \"x\")"},
      {term_from_field_with_type(Field(1), TermType::Json, Bytes{'a', 1}), "Term(type=Json, field=1, )"},
      {term_from_field_with_type(Field(1), TermType::Json, Bytes{'a', 0, 'z'}), "Term(type=Json, field=1, )"},
      {Term::from_bytes(Bytes{0, 0, 0, 1}), "<the byte representation is too short>"},
      {Term::from_bytes(Bytes{0, 0}), "<the byte representation is too short>"},
      {Term::from_bytes(Bytes{0, 0, 0, 1, 'x', 1}), "<The term has an invalid type code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug(c.term), c.expected);
  EXPECT_EQ(Term::from_bytes(Bytes{0, 0, 0, 1, 'x'}).typ().error().message, "The term has an invalid type code");
}

TEST(JsonTermWriter, PathsAndValues) {
  Term term;
  JsonTermWriter w(Field(1), term);
  w.push_path_segment("a");
  w.push_path_segment("b");
  w.set_u64(7);
  // Segments are joined by byte 1 and the path ends with byte 0; the value's own type code and
  // bytes follow.
  EXPECT_EQ(bytes_of(term), (Bytes{0, 0, 0, 1, 'j', 'a', 1, 'b', 0, 'u', 0, 0, 0, 0, 0, 0, 0, 7}));
  // Setting again cuts back to the end of the path, so the old number leaves nothing behind.
  w.set_str("x");
  EXPECT_EQ(value_of(term), (Bytes{'a', 1, 'b', 0, 's', 'x'}));
  w.pop_path_segment();
  w.push_path_segment("cd");
  w.set_i64(0);
  EXPECT_EQ(value_of(term), (Bytes{'a', 1, 'c', 'd', 0, 'i', 0x80, 0, 0, 0, 0, 0, 0, 0}));
  w.pop_path_segment();
  w.pop_path_segment();
  EXPECT_EQ(w.depth(), 0u);
  w.push_path_segment("e");
  // Half a second before the epoch rounds down to second -1, not towards zero.
  w.set_date(DateTime::from_timestamp_nanos(-500'000'000));
  EXPECT_EQ(value_of(term), (Bytes{'e', 0, 'd', 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  w.set_f64(-0.0);
  EXPECT_EQ(value_of(term), (Bytes{'e', 0, 'f', 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(JsonTermWriter, ValueAtTheRootKeepsTheTypeCode) {
  Term term;
  JsonTermWriter w(Field(0), term);
  w.set_u64(1);
  // Even an empty path writes its ending zero byte, so the inner type code still has a boundary in
  // front of it.
  EXPECT_EQ(bytes_of(term), (Bytes{0, 0, 0, 0, 'j', 0, 'u', 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(debug(term), "Term(type=Json, field=0, path=, vtype=U64, 1)");
}

TEST(JsonTermWriterDeathTest, PoppingTheRootStops) {
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(
      {
        Term term;
        JsonTermWriter w(Field(0), term);
        w.pop_path_segment();
      },
      "assertion failed: !self.path_stack.is_empty\\(\\)");
}

TEST(TermType, Codes) {
  const std::string codes = "suifdhbj";
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    auto type = term_type_from_code(static_cast<std::uint8_t>(b));
    EXPECT_EQ(type.has_value(), codes.find(static_cast<char>(b)) != std::string::npos) << b;
  }
  EXPECT_EQ(term_type_of(Type::Text), TermType::Str);
  EXPECT_EQ(term_type_of(Type::JsonObject), TermType::Json);
  EXPECT_EQ(term_type_of(Type::Facet), TermType::Facet);
  EXPECT_EQ(term_type_name(TermType::Bytes), "Bytes");
}

}  // namespace
}  // namespace tessera::schema
