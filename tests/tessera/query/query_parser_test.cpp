// The query parser: text to query per field type, field boosts and default
// fields, the exclusion check, every error text, and parsed queries searched.
#include "tessera/query/query_parser.h"

#include <cmath>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/segment_fixture.h"
#include "tests/tessera/query/parser_schema.h"
#include "tests/tessera/query/matches.h"
#include "tests/support/set_up.h"

namespace tessera::query {
namespace {

using namespace testing;
using schema::Field;

// Query texts are parsed over a fixed schema and the outcome is compared as text: parsed() gives a
// query's debug form, or its error message behind a prefix. The free helpers spell out the
// expected trees for words searched in the default fields. Other tests build their own parsers
// over the same index, search committed documents with parsed queries, share one parser between
// threads, or call the number readers directly.
struct Parser : ::testing::Test {
  // Must stay above main: members are initialized in declaration order, and main's initializer
  // reads t.index.
  TestIndex t{parser_schema()};
  QueryParser main = [this] {
    QueryParser p = QueryParser::for_index(*t.index, {kName, kContent});
    p.set_field_boost(kName, 2.0f);
    // A boost of 1 leaves no trace in the debug form: the expected trees wrap the name term in a
    // Boost and show the content term bare.
    p.set_field_boost(kContent, 1.0f);
    return p;
  }();

  std::string parsed(const QueryParser& parser, std::string_view text) const {
    auto query = parser.parse(text);
    return query ? (*query)->debug() : "error: " + query.error().message();
  }
};

// Debug forms of the terms the rows expect.
std::string name_term(std::string_view word) {
  return "TermQuery(Term(type=Str, field=0, \"" + std::string(word) + "\"))";
}
std::string content_term(std::string_view word) {
  return "TermQuery(Term(type=Str, field=1, \"" + std::string(word) + "\"))";
}
// A bare word searches both default fields as Should clauses, in the order for_index received
// them.
std::string both(std::string_view word) {
  return "BooleanQuery { subqueries: [(Should, Boost(query=" + name_term(word) + ", boost=2)), (Should, " +
         content_term(word) + ")] }";
}

// Operators build around the two-field tree of a word without changing it: a^3 puts one Boost of 3
// around the whole tree, and the name term inside keeps its own boost of 2.
TEST_F(Parser, MainParserQueries) {
  // Text is read by field type: name lowercases through its tokenizer while ext keeps TXT as
  // written, 12:00 at +02:00 becomes 10:00 UTC, and aGk= decodes to the bytes 104 and 105. json:12
  // could be a number or a word, so it becomes two Should clauses.
  struct Case {
    // Brackets may be mixed: [1 TO 5} includes 1 and leaves out 5. Numeric bounds show as eight
    // bytes, most significant first, and the text bound b as the single byte 98.
    std::string text;
    std::string query;
  } cases[] = {
      {"abc", both("abc")},
      {"Hello", both("hello")},  // through the field's tokenizer
      {"*", "AllQuery"},
      {"", "EmptyQuery"},
      {"  \t ", "EmptyQuery"},
      {"a -b", "BooleanQuery { subqueries: [(Should, " + both("a") + "), (MustNot, " + both("b") + ")] }"},
      {"a AND b", "BooleanQuery { subqueries: [(Must, " + both("a") + "), (Must, " + both("b") + ")] }"},
      {"a^3", "Boost(query=" + both("a") + ", boost=3)"},
      {"a^1", both("a")},
      {"a^1.00000001", both("a")},  // within 2^-23 of 1 once in single precision
      {"content:x", content_term("x")},
      {"name:x", "Boost(query=" + name_term("x") + ", boost=2)"},
      {"name:\"Final Report\"",
       "Boost(query=PhraseQuery { field: Field(0), phrase_terms: [(0, Term(type=Str, field=0, \"final\")), (1, "
       "Term(type=Str, field=0, \"report\"))], slop: 0 }, boost=2)"},
      {"ext:TXT", "TermQuery(Term(type=Str, field=2, \"TXT\"))"},
      // A literal whose text gives no token: nothing alone, dropped beside others.
      {"content:!!!", "EmptyQuery"},
      {"content:!!! b", "BooleanQuery { subqueries: [(Should, " + both("b") + ")] }"},
      // Types.
      {"size:+7", "TermQuery(Term(type=U64, field=3, 7))"},
      {"delta:-5", "TermQuery(Term(type=I64, field=4, -5))"},
      {"ratio:2.5", "TermQuery(Term(type=F64, field=5, 2.5))"},
      {"date:\"2020-01-30T12:00:00+02:00\"", "TermQuery(Term(type=Date, field=6, 2020-01-30T10:00:00Z))"},
      {"cat:/a\\/b", "TermQuery(Term(type=Facet, field=7, \"/a\\\\/b\"))"},  // one step: a/b
      {"blob:aGk=", "TermQuery(Term(type=Bytes, field=8, [104, 105]))"},
      {"json:12",
       "BooleanQuery { subqueries: [(Should, TermQuery(Term(type=Json, field=9, path=, vtype=U64, 12))), (Should, "
       "TermQuery(Term(type=Json, field=9, path=, vtype=Str, \"12\")))] }"},
      // Ranges.
      {"size:[1 TO 5}",
       "RangeQuery { field: Field(3), value_type: U64, left_bound: Included([0, 0, 0, 0, 0, 0, 0, 1]), right_bound: "
       "Excluded([0, 0, 0, 0, 0, 0, 0, 5]) }"},
      {"size:>=3",
       "RangeQuery { field: Field(3), value_type: U64, left_bound: Included([0, 0, 0, 0, 0, 0, 0, 3]), right_bound: "
       "Unbounded }"},
      {"name:{b TO *]",
       "RangeQuery { field: Field(0), value_type: Str, left_bound: Excluded([98]), right_bound: Unbounded }"},
      // Two "*" bounds look at nothing, not even whether the field is indexed.
      {"unindexed:[* TO *]",
       "RangeQuery { field: Field(11), value_type: Str, left_bound: Unbounded, right_bound: Unbounded }"},
      {"json:[* TO *]",
       "RangeQuery { field: Field(9), value_type: Json, left_bound: Unbounded, right_bound: Unbounded }"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(main, c.text), c.query) << "text: " << c.text;
}

// A clause without tokens counts for nothing, so -b content:!!! is left with an exclusion alone.
// The same message answers (content:!!!)^2, which has no minus, although content:!!! by itself
// parses to EmptyQuery.
TEST_F(Parser, ErrorTexts) {
  const QueryParser no_default = QueryParser::for_index(*t.index, {});
  struct Case {
    // The integer overflow rows sit one step past the limits: 18446744073709551615 is the largest
    // u64 and -9223372036854775808 the smallest i64. A minus sign on the unsigned field is an
    // invalid digit, not an overflow.
    std::string text;
    // InvalidByte counts positions from 0: in a*c= the star, byte 42, is at 1. The 10000 open
    // parentheses must end in an ordinary syntax error, at a depth where unlimited recursion could
    // exhaust the stack.
    std::string message;
  } cases[] = {
      {"-a", "Invalid query: Only excluding terms given"},
      {"-a -b", "Invalid query: Only excluding terms given"},
      {"-b content:!!!", "Invalid query: Only excluding terms given"},
      {"(content:!!!)^2", "Invalid query: Only excluding terms given"},
      {"nofield:abc", "Field does not exists: '\"nofield\"'"},
      {"nofield:[1 TO 2]", "Field does not exists: '\"nofield\"'"},
      {"size:abc", "Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'"},
      {"size:-7", "Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'"},
      {"size:18446744073709551616", "Expected a valid integer: 'ParseIntError { kind: PosOverflow }'"},
      {"delta:-9223372036854775809", "Expected a valid integer: 'ParseIntError { kind: NegOverflow }'"},
      {"size:[a TO b]", "Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'"},  // the lower bound first
      {"[1 TO 5]", "Unsupported query: Range query need to target a specific field."},
      {"json:[a TO b]", "Unsupported query: Range query are not supported on json field."},
      {"name:[a-b TO c]", "Unsupported query: Range query boundary cannot have multiple tokens: \"a-b\"."},
      {"name:[!!! TO c]", "Unsupported query: Range query boundary cannot have multiple tokens: \"!!!\"."},
      {"blob:abc", "Expected base64: 'InvalidLength'"},
      {"blob:a*c=", "Expected base64: 'InvalidByte(1, 42)'"},
      {"ratio:abc", "Expected a valid float: 'ParseFloatError { kind: Invalid }'"},
      {"date:2020-01-30", "The date field has an invalid format"},
      {"cat:abc", "The facet field is malformed: Failed to parse the facet string: 'abc'"},
      {"unindexed:abc", "The field '\"unindexed\"' is not declared as indexed"},
      {"unindexed:[a TO *]", "The field '\"unindexed\"' is not declared as indexed"},
      {"freqtext:\"a b\"", "The field '\"freqtext\"' does not have positions indexed"},
      {"badtok:abc", "The tokenizer '\"nope\"' for the field '\"badtok\"' is unknown"},
      {"a AND", "Syntax Error"},
      {"(a", "Syntax Error"},
      {"title: abc", "Syntax Error"},
      {std::string(10000, '('), "Syntax Error"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(main, c.text), "error: " + c.message) << "text: " << c.text;
  EXPECT_EQ(parsed(no_default, "abc"), "error: No default field declared and no field specified in query");
  EXPECT_EQ(parsed(no_default, "ext:abc"), "TermQuery(Term(type=Str, field=2, \"abc\"))");
  // The first fault from the left is the one reported.
  EXPECT_EQ(parsed(main, "size:x nofield:y"),
            "error: Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'");
}

TEST_F(Parser, UnknownFieldsAreJsonPathsOfJsonDefaultFields) {
  // The JSON field among the defaults is what changes the outcome: the unknown name color becomes
  // a path inside it, and the name field adds no clause. The main parser has no such default and
  // reports an unknown field.
  const QueryParser json = QueryParser::for_index(*t.index, {kName, kJson});
  EXPECT_EQ(parsed(json, "color:red"), "TermQuery(Term(type=Json, field=9, path=color, vtype=Str, \"red\"))");
  // The typed reading keeps the sign and gives I64 -3, while the text reading loses the minus in
  // tokenizing and leaves 3.
  EXPECT_EQ(parsed(json, "color:-3"),
            "BooleanQuery { subqueries: [(Should, TermQuery(Term(type=Json, field=9, path=color, vtype=I64, -3))), "
            "(Should, TermQuery(Term(type=Json, field=9, path=color, vtype=Str, \"3\")))] }");
  // Ranges get no such fallback, so color is reported as a missing field.
  EXPECT_EQ(parsed(json, "color:[a TO b]"), "error: Field does not exists: '\"color\"'");
}

TEST_F(Parser, ConjunctionByDefaultMakesUnmarkedClausesRequired) {
  // The setter changes the parser it is called on, so this test uses its own. With content as the
  // one default field, each word stays a single bare term.
  QueryParser conjunctive = QueryParser::for_index(*t.index, {kContent});
  conjunctive.set_conjunction_by_default();
  EXPECT_EQ(parsed(conjunctive, "a -b"), "BooleanQuery { subqueries: [(Must, " + content_term("a") + "), (MustNot, " +
                                             content_term("b") + ")] }");
}

TEST_F(Parser, ParsedQueriesSearch) {
  auto doc = [](std::string name, std::string content) {
    schema::Document d;
    d.add_text(kName, std::move(name));
    d.add_text(kContent, std::move(content));
    return d;
  };
  // One segment takes the three documents in this order, giving them ids 0, 1 and 2; the ranking
  // check at the end relies on that.
  commit(*t.index,
         {index_documents(*t.index, {doc("final report", "draft"), doc("notes", "the final report is late"),
                                     doc("report final", "nothing")})},
         1);
  const auto searcher = TestSearcher::open(t);
  auto search = [&](std::string_view text) {
    auto query = main.parse(text);
    // ASSERT would return without a value, which a lambda returning a list does not allow, hence
    // EXPECT.
    EXPECT_TRUE(query.has_value()) << text;
    ::tessera::testing::require_set_up(query);
    return matched_texts(*searcher, **query, kName);
  };
  using V = std::vector<std::string>;
  // A phrase needs its words adjacent and in order: notes qualifies through its content, while
  // report final has them reversed.
  EXPECT_EQ(search("\"final report\""), (V{"final report", "notes"}));
  EXPECT_EQ(search("report -late"), (V{"final report", "report final"}));
  EXPECT_EQ(search("*"), (V{"final report", "notes", "report final"}));
  EXPECT_EQ(search("nothing OR draft"), (V{"final report", "report final"}));
  // The name field's boost of 2 ranks a name match above a content match.
  auto hits = hits_of(*searcher, **main.parse("notes late"));
  ASSERT_EQ(hits.size(), 1u);
  auto ranked = searcher->search(**main.parse("report"), collector::TopScoreCollector::with_limit(3));
  ASSERT_TRUE(ranked.has_value());
  ASSERT_EQ(ranked->size(), 3u);
  // Hits come best first, so the last is the weakest: document 1 has report in its content,
  // without the boost the other two get from their names.
  EXPECT_EQ(ranked->back().address.doc_id, 1u);  // only in content
}

// Parsing only reads the parser: threads sharing one parser get the queries a
// single thread gets.
TEST_F(Parser, OneParserServesManyThreads) {
  const std::vector<std::string> texts = {"abc", "name:\"final report\" -x", "size:[1 TO 5}", "json:12", "a AND b OR c",
                                          "nofield:abc"};
  std::vector<std::string> expected;
  for (const auto& text : texts) expected.push_back(parsed(main, text));
  // Sized before the threads start, so no element moves while a thread refers to it. Each thread
  // fills its own vector and needs no lock.
  std::vector<std::vector<std::string>> seen(4);
  std::vector<std::thread> threads;
  for (auto& out : seen) {
    // Capturing out by reference reaches the vector it refers to, so the thread can go on using it
    // after this loop iteration ends.
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        for (const auto& text : texts) out.push_back(parsed(main, text));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& out : seen) {
    ASSERT_EQ(out.size(), 50 * texts.size());
    // Results come in blocks of six, one per text, so result 8 is compared with expected[2], the
    // size range.
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], expected[i % texts.size()]);
  }
}

TEST(NumberTexts, Table) {
  using K = ParseIntError::Kind;
  struct IntCase {
    std::string_view text;
    // The alternative held tells what to expect: a Kind means the text must fail that way, a
    // number that it must parse to that value.
    std::variant<std::int64_t, std::uint64_t, K> u64, i64;
  };
  // The same digits can split the two readers: 18446744073709551615 is the largest u64 but
  // overflows i64. A lone sign is InvalidDigit, not Empty.
  const IntCase ints[] = {
      {"0", std::uint64_t{0}, std::int64_t{0}},
      {"+7", std::uint64_t{7}, std::int64_t{7}},
      {"-7", K::InvalidDigit, std::int64_t{-7}},
      {"", K::Empty, K::Empty},
      {"+", K::InvalidDigit, K::InvalidDigit},
      {"-", K::InvalidDigit, K::InvalidDigit},
      {"1x", K::InvalidDigit, K::InvalidDigit},
      {"18446744073709551615", std::uint64_t{18446744073709551615u}, K::PosOverflow},
      {"18446744073709551616", K::PosOverflow, K::PosOverflow},
      {"9223372036854775807", std::uint64_t{9223372036854775807u}, std::int64_t{9223372036854775807}},
      {"-9223372036854775808", K::InvalidDigit, std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", K::InvalidDigit, K::NegOverflow},
  };
  for (const IntCase& c : ints) {
    const auto u = parse_u64(c.text);
    const auto i = parse_i64(c.text);
    if (const auto* k = std::get_if<K>(&c.u64)) {
      ASSERT_FALSE(u.has_value()) << c.text;
      EXPECT_EQ(u.error().kind, *k) << c.text;
    } else {
      EXPECT_EQ(u.value(), std::get<std::uint64_t>(c.u64)) << c.text;
    }
    if (const auto* k = std::get_if<K>(&c.i64)) {
      ASSERT_FALSE(i.has_value()) << c.text;
      EXPECT_EQ(i.error().kind, *k) << c.text;
    } else {
      EXPECT_EQ(i.value(), std::get<std::int64_t>(c.i64)) << c.text;
    }
  }
  const double inf = std::numeric_limits<double>::infinity();
  // Magnitudes beyond the range of double are not errors: 1e400 gives infinity and 1e-400 gives 0.
  const std::pair<std::string_view, double> floats[] = {
      {"1", 1.0}, {"-2.5", -2.5}, {"+.5", 0.5}, {"3.", 3.0}, {"1e3", 1000.0}, {"2E-2", 0.02},
      {"inf", inf}, {"-Infinity", -inf}, {"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0.0}, {"0.1", 0.1},
  };
  for (const auto& [text, value] : floats) EXPECT_EQ(parse_f64(text).value(), value) << text;
  // NaN compares unequal to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(parse_f64("NaN").value()));
  // This is stricter than strtod, which accepts 0x10, nan(1) and leading space, and reads the
  // valid front of 1.2.3.
  for (std::string_view bad : {"", ".", "+", "e5", "1e", "1e+", "0x10", "1.2.3", "infinite", "nan(1)", " 1"}) {
    const auto f = parse_f64(bad);
    ASSERT_FALSE(f.has_value()) << bad;
    EXPECT_EQ(f.error().kind, bad.empty() ? ParseFloatError::Kind::Empty : ParseFloatError::Kind::Invalid) << bad;
  }
}

// Random texts over the query language's symbols and the schema's field names:
// every text gives a query or an error, never a crash or an unbounded walk.
TEST_F(Parser, RandomTextsParseOrFail) {
  // Pieces are joined with nothing between them, so they also fuse into new tokens: 5 followed by
  // -5 gives 5-5.
  const std::vector<std::string> pieces = {
      "a", "Bc", "AND", "OR", "NOT", " ", "(", ")", "[", "]", "{", "}", "+", "-", "^2", ":", "\"", "\"x y\"", "*",
      "TO", ">=", "<", "5", "-5", "name:", "size:", "date:", "cat:", "blob:", "json:", "freqtext:", "unindexed:",
      "nofield:", "/a", "aGk=", "2020-01-30T12:30:02Z", "\u00E9", "\u3000"};
  // The fixed seed repeats the same texts on each run. Remainders of the raw output are used
  // because the standard distributions may give different results in different libraries.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int len = static_cast<int>(rng() % 30);
    for (int i = 0; i < len; ++i) text += pieces[rng() % pieces.size()];
    auto query = main.parse(text);
    if (query) {
      EXPECT_FALSE((*query)->debug().empty()) << text;
    } else {
      EXPECT_FALSE(query.error().message().empty()) << text;
    }
  }
}

}  // namespace
}  // namespace tessera::query
