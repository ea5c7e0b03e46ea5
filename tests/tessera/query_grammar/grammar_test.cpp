/*
 * Feeds query texts to the parser, turns the resulting trees into compact strings and compares
 * those strings, so that an expected tree fits on one table row. A rejected text becomes the word
 * FAIL, which lets successes and failures share the table. The later tests build deep texts by
 * repetition to check the nesting cap and the cost of retries, and then parse random mixtures of
 * grammar symbols twice. Those look only at the start of a tree, at failure or at equality between
 * two runs, since the full strings would be too long to write out.
 */
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tessera/query_grammar/grammar.h"

namespace tessera::query_grammar {
namespace {

// A compact form of a tree: literals quoted (with "field:" before them), "*"
// for All, ranges as [lower TO upper] with "[" / "]" for included, "{" / "}"
// for excluded and "(*" / "*)" for unbounded ends; clause lists in brackets
// with each entry's mark (+ Must, - MustNot, ~ Should, nothing when unmarked);
// boosted nodes as (node)^factor.
std::string render(const InputAst& ast);

std::string render_leaf(const InputLeaf& leaf) {
  auto field = [](const std::optional<std::string>& name) { return name ? *name + ":" : std::string(); };
  if (const auto* lit = std::get_if<InputLeaf::Literal>(&leaf.value)) {
    return field(lit->field_name) + '"' + lit->text + '"';
  }
  if (std::holds_alternative<InputLeaf::All>(leaf.value)) return "*";
  // The literal and the match-all leaf have been dealt with above, so a range is what remains;
  // std::get would throw for any other alternative.
  const auto& r = std::get<InputLeaf::Range>(leaf.value);
  // Bound text is put in quotes and an open end is not, which keeps a literal star apart from no
  // bound at all: ">*" renders as {"*" TO *), while "[* TO 5}" starts with (*.
  auto side = [](const InputBound& b, bool lower) -> std::string {
    switch (b.kind) {
      case InputBound::Kind::Inclusive: return lower ? "[\"" + b.text + '"' : '"' + b.text + "\"]";
      case InputBound::Kind::Exclusive: return lower ? "{\"" + b.text + '"' : '"' + b.text + "\"}";
      case InputBound::Kind::Unbounded: return lower ? "(*" : "*)";
    }
    return "?";
  };
  return field(r.field_name) + side(r.lower, true) + " TO " + side(r.upper, false);
}

std::string render(const InputAst& ast) {
  switch (ast.kind) {
    case InputAst::Kind::Leaf: return render_leaf(*ast.leaf);
    // fmt prints the shortest digits that read back as the same number. The table relies on it: 2
    // and not 2.0, inf for an overflow, and 1.0000000000000004 kept apart from 1.
    case InputAst::Kind::Boost: return fmt::format("({})^{}", render(*ast.child), ast.boost);
    case InputAst::Kind::ClauseList: {
      std::string out = "[";
      for (std::size_t i = 0; i < ast.clauses.size(); ++i) {
        if (i) out += ", ";
        // An entry with no mark is a different tree from one marked Should, so it prints without a
        // sign: "a b" gives ["a", "b"] and "a OR b OR c" gives a ~ before each.
        if (ast.clauses[i].occur) {
          switch (*ast.clauses[i].occur) {
            case query::Occur::Must: out += '+'; break;
            case query::Occur::MustNot: out += '-'; break;
            case query::Occur::Should: out += '~'; break;
          }
        }
        out += render(ast.clauses[i].node);
      }
      return out + "]";
    }
  }
  return "?";
}

// A tree cannot be mistaken for the failure word, because a query for the word FAIL would be
// rendered in quotes. The error itself is dropped, so the tests pin down that a text fails and not
// why.
std::string parse(std::string_view text) {
  auto ast = parse_user_query(text);
  return ast ? render(*ast) : "FAIL";
}

// The operator form is tried first and the plain clause sequence second. That explains "+a AND b",
// where "+a" is read as a word, against "+a -b", where the signs are marks. AND binds tighter than
// OR, so "a AND b OR c" has the pair as one Should entry. Once operators are in use the whole text
// has to follow that form: "a AND b c" fails because the sequence then meets AND where a leaf
// should begin.
TEST(QueryGrammar, Table) {
  // 400 digits exceed the largest double, about 1.8e308, so this boost must come out as infinity
  // and not as a failure.
  const std::string nines(400, '9');
  // Spacing matters differently by keyword. AND and OR may touch what follows, so "a ORBIT" is a,
  // OR, BIT, but NOT needs whitespace: "NOT(a)" fails and "NOTE" is a word. A boost also lands in
  // different places: "-a^2" boosts the word inside the negation, while "NOT a^2" boosts the
  // negated list.
  struct Case {
    std::string text;
    // Lists of one entry are unwrapped when the entry is unmarked or Must, so "+a" and "((a))" are
    // both just "a". A lone MustNot keeps its list, since the node by itself has no place for the
    // mark. A boost of 1 vanishes in the same way, with a tolerance of 2^-52.
    std::string tree;
  } cases[] = {
      // Whitespace and clause sequences.
      {"", "[]"},
      {"   ", "[]"},
      {" a ", R"("a")"},
      {"a b", R"(["a", "b"])"},
      {"a\tb", R"(["a", "b"])"},
      {"a\nb", R"(["a", "b"])"},
      {"a\u3000b", R"(["a", "b"])"},
      {"a\u00A0b", R"(["a", "b"])"},
      {"a\u200Bb", "\"a\u200Bb\""},
      {"+a -b", R"([+"a", -"b"])"},
      {"a -b", R"(["a", -"b"])"},
      {"-a b", R"([-"a", "b"])"},
      {"+a", R"("a")"},
      {"-a", R"([-"a"])"},
      {"a and b", R"(["a", "and", "b"])"},
      {"(a)(b)", R"(["a", "b"])"},
      {"a(b)", R"(["a", "b"])"},
      {"a^2b", R"([("a")^2, "b"])"},
      {"-(a b)", R"([-["a", "b"]])"},
      {"+(a b)", R"(["a", "b"])"},
      {"((a))", R"("a")"},
      {"( a )", R"("a")"},
      {"*abc", R"([*, "abc"])"},
      {"-5", R"([-"5"])"},
      // Operators.
      {"a AND b", R"([+"a", +"b"])"},
      {"a AND b AND c", R"([+"a", +"b", +"c"])"},
      {"a OR b OR c", R"([~"a", ~"b", ~"c"])"},
      {"a AND b OR c", R"([~[+"a", +"b"], ~"c"])"},
      {"a OR b AND c", R"([~"a", ~[+"b", +"c"]])"},
      {"a AND b OR c AND d", R"([~[+"a", +"b"], ~[+"c", +"d"]])"},
      {"a AND (b c)", R"([+"a", +["b", "c"]])"},
      {"(a)AND(b)", R"([+"a", +"b"])"},
      {"a ANDb", R"([+"a", +"b"])"},
      {"a ORBIT", R"([~"a", ~"BIT"])"},
      {"aAND b", R"(["aAND", "b"])"},
      {"+a AND b", R"([+"+a", +"b"])"},
      {"a ANT b", R"(["a", "ANT", "b"])"},
      {"a O b", R"(["a", "O", "b"])"},
      {"title:a AND b", R"([+title:"a", +"b"])"},
      // NOT.
      {"NOT a", R"([-"a"])"},
      {"a NOT b", R"(["a", [-"b"]])"},
      {"a AND NOT b", R"([+"a", +[-"b"]])"},
      {"NOT NOT a", R"([-[-"a"]])"},
      {"-NOT a", R"([-[-"a"]])"},
      {"NOT a AND b", R"([+[-"a"], +"b"])"},
      {"NOT a b", R"([[-"a"], "b"])"},
      {"NOT  (a b)", R"([-["a", "b"]])"},
      {"NOTE", R"("NOTE")"},
      {"not a", R"(["not", "a"])"},
      {"Not or ORACLE", R"(["Not", "or", "ORACLE"])"},
      // Boosts.
      {"(a OR b)^2.5", R"(([~"a", ~"b"])^2.5)"},
      {"(a b)^3", R"((["a", "b"])^3)"},
      {"a^2", R"(("a")^2)"},
      {"a^1", R"("a")"},
      {"a^1.0", R"("a")"},
      {"a^1.0000000000000002", R"("a")"},  // exactly 2^-52 above 1
      {"a^1.0000000000000004", R"(("a")^1.0000000000000004)"},
      {"a^0", R"(("a")^0)"},
      {"a^00", R"(("a")^0)"},
      {"a^007.50", R"(("a")^7.5)"},
      {"a^" + nines, R"(("a")^inf)"},
      {"a^0." + std::string(400, '0') + "1", R"(("a")^0)"},
      {"a^2e5", R"([("a")^2, "e5"])"},
      {"-a^2", R"([-("a")^2])"},
      {"+a^2", R"(("a")^2)"},
      {"NOT a^2", R"(([-"a"])^2)"},
      // Leaves: fields, phrases, words.
      {"title:abc", R"(title:"abc")"},
      {R"(title:"a b")", R"(title:"a b")"},
      {R"("a b")", R"("a b")"},
      {"_x-1:y", R"(_x-1:"y")"},
      {"\u00E9:x", "\u00E9:\"x\""},
      {"*", "*"},
      {"abc*", R"("abc*")"},
      {R"(title:"OR")", R"(title:"OR")"},
      {"price:-5", R"(price:"-5")"},
      {"price:-5.25", R"(price:"-5.25")"},
      {"\u4E2D\u6587 \u5B57", "[\"\u4E2D\u6587\", \"\u5B57\"]"},
      // Ranges.
      {"price:>=10", R"(price:["10" TO *))"},
      {"price: > 10", R"(price:{"10" TO *))"},
      {"<5", R"((* TO "5"})"},
      {">*", R"({"*" TO *))"},
      {"<", R"("<")"},
      {">=", R"(">=")"},
      {"[1 TO 5]", R"(["1" TO "5"])"},
      {"{1 TO 5]", R"({"1" TO "5"])"},
      {"[* TO 5}", R"((* TO "5"})"},
      {"{* TO *}", R"((* TO *))"},
      {"[-5 TO 5]", R"(["-5" TO "5"])"},
      {"[2020-01-30T12:30:02Z TO 2021-01-01T00:00:00.5+01:00]",
       R"(["2020-01-30T12:30:02Z" TO "2021-01-01T00:00:00.5+01:00"])"},
      {"[2020-01-30 TO 2021-01-01]", R"(["2020-01-30" TO "2021-01-01"])"},
      {R"(date:"2020-01-30T12:30:02Z")", R"(date:"2020-01-30T12:30:02Z")"},
      // Failures: text left over.
      {"a AND b c", "FAIL"},
      {"a b)", "FAIL"},
      {")", "FAIL"},
      {"a^2^3", "FAIL"},
      {"title: abc", "FAIL"},  // the word "title", then ": abc" that no leaf begins
      {"title :abc", "FAIL"},
      {"a.b:c", "FAIL"},
      {"1abc:x", "FAIL"},
      {"title:OR", "FAIL"},
      {"price:-5.", "FAIL"},
      {"price:-x", "FAIL"},
      {"date:2020-01-30T12:30:02Z", "FAIL"},
      {"[1TO5]", "FAIL"},  // no range, and "[" begins no leaf
      {"[ 1 TO 5]", "FAIL"},
      {"[1 TO 5 ]", "FAIL"},
      {"[1 to 5]", "FAIL"},
      {"[1 TO 5", "FAIL"},
      {"a ^2", "FAIL"},
      // Failures: keywords where a leaf is read.
      {"a OR", "FAIL"},
      {"a AND", "FAIL"},
      {"AND", "FAIL"},
      {"a b AND c", "FAIL"},
      {"-a AND b", "FAIL"},
      {"a AND b OR", "FAIL"},
      {"NOT", "FAIL"},
      {"NOT ", "FAIL"},
      {"NOT(a)", "FAIL"},
      // Failures: marks, boosts, parentheses, phrases.
      {"-", "FAIL"},
      {"+", "FAIL"},
      {"a - b", "FAIL"},
      {"--a", "FAIL"},
      {"+ a", "FAIL"},
      {"a^", "FAIL"},
      {"a^.5", "FAIL"},
      {"a^2.", "FAIL"},
      {"a^-1", "FAIL"},
      {"a^ 2", "FAIL"},
      {"()", "FAIL"},
      {"( )", "FAIL"},
      {"(a", "FAIL"},
      {"(a AND b c)", "FAIL"},
      {R"("")", "FAIL"},
      {R"("abc)", "FAIL"},
      {"a \xFF b", "FAIL"},  // not UTF-8
  };
  // EXPECT and not ASSERT, so one wrong row does not hide the others, and the text printed with it
  // tells which row it was.
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.tree) << "text: " << c.text;
}

// Repeats open before inner and close after it: depth 2 with "(", "a" and ")" gives "((a))". An
// empty close suits prefix operators such as NOT.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

TEST(QueryGrammar, NestingIsCapped) {
  // The cap itself is still allowed and one more level is refused. Redundant parentheses leave no
  // trace in the tree, so the result is the bare word.
  EXPECT_EQ(parse(nested(MAX_NESTING, "(", "a", ")")), R"("a")");
  EXPECT_EQ(parse(nested(MAX_NESTING + 1, "(", "a", ")")), "FAIL");
  // NOT counts as a level just as a parenthesis does, but each one stays in the tree as "[-", so
  // only the first characters are compared.
  EXPECT_EQ(parse(nested(MAX_NESTING, "NOT ", "a", "")).substr(0, 4), "[-[-");
  EXPECT_EQ(parse(nested(MAX_NESTING + 1, "NOT ", "a", "")), "FAIL");
  EXPECT_EQ(parse(nested(MAX_NESTING + 1, "-(", "a", ")")), "FAIL");
  // Far deeper than any stack would hold with one frame per level.
  EXPECT_EQ(parse(std::string(10000, '(')), "FAIL");
  // These parentheses are balanced, so it is the depth alone that makes the text fail; the
  // unclosed run above would be refused at any depth.
  EXPECT_EQ(parse(nested(10000, "(", "a", ")")), "FAIL");
  EXPECT_EQ(parse(nested(10000, "NOT ", "a", "")), "FAIL");
}

TEST(QueryGrammar, NestedRetriesTakeLinearTime) {
  // At each level the first leaf is the whole level below; the operator form
  // reads it, fails at what follows, and the clause sequence starts again from
  // the same place. Read literally the work doubles per level: 2^120 here.
  const std::string failing_operators = nested(120, "(", "a b", " x)");
  EXPECT_EQ(parse(failing_operators).substr(0, 3), "[[[");
  // ANT shares its first two letters with AND, so the operator form gets part of the way into a
  // keyword before it has to give up and the words are read again as a sequence.
  const std::string partial_operators = nested(120, "(", "a", " ANT x)");
  EXPECT_EQ(parse(partial_operators).substr(0, 3), "[[[");
  // Here the failure sits at the innermost level, where OR has no right-hand side, and both forms
  // fail on the way out. A failed attempt must therefore be as cheap to repeat as a successful
  // one.
  const std::string failing_inside = nested(120, "(", "a OR", ") x");
  EXPECT_EQ(parse(failing_inside), "FAIL");
  const std::string boosted = nested(120, "(", "a", ")^2 x");
  EXPECT_EQ(parse(boosted).substr(0, 3), "[([");
  const std::string negated = nested(120, "(NOT ", "a", " x)");
  EXPECT_EQ(parse(negated), "FAIL");  // 240 levels of "(" and "NOT"
  // A parenthesis and a NOT each take a level, so 60 repetitions use 120, the depth that the plain
  // parentheses above already reach.
  const std::string negated_within_cap = nested(60, "(NOT ", "a", " x)");
  EXPECT_EQ(parse(negated_within_cap).substr(0, 3), "[[-");
}

// Random texts over the grammar's own symbols, with nesting up to the cap:
// every text parses or fails cleanly (the sanitizer build checks memory), and
// the same text always gives the same tree.
TEST(QueryGrammar, RandomTextsNeverBreakTheParser) {
  const std::vector<std::string> pieces = {
      "a", "bc", "AND", "OR", "NOT", "TO", " ", "  ", "\t", "\u3000", "(", ")", "[", "]", "{", "}", "+", "-",
      "^", "^2", "^1.5", ".", ":", "title:", "\"", "\"x y\"", "*", ">=", "<", "5", "-5", "2020-01-30T12:30:02Z",
      "\u00E9", "\u4E2D", "`", "\\", "AN", "O"};
  // A fixed seed gives the same texts on each run of a build, so a failing text can be met again.
  std::mt19937 rng(20260101);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int len = static_cast<int>(rng() % 60);
    for (int i = 0; i < len; ++i) text += pieces[rng() % pieces.size()];
    // Every tenth round wraps the text in 0 to 199 levels. The opener is one of the first three
    // pieces followed by a parenthesis, such as "AND (", so some wrappings are themselves invalid.
    // The view of text stays valid because nested returns a new string before the assignment.
    if (round % 10 == 0) text = nested(rng() % 200, pieces[rng() % 3] + " (", text, ") ");
    const std::string first = parse(text);
    // With random input there is no expected tree to compare with, so the check is that nothing
    // left over from one parse affects the next.
    EXPECT_EQ(parse(text), first) << text;
  }
}

}  // namespace
}  // namespace tessera::query_grammar
