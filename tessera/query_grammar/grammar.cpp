#include "tessera/query_grammar/grammar.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "tessera/core/check.h"
#include "tessera/core/utf8.h"
#include "tessera/json/utf8.h"
#include "tessera/query_grammar/char_class.h"

namespace tessera::query_grammar {

namespace {

// The three outcomes of a rule.
enum class Status : std::uint8_t {
  Matched,
  Failed,    // without consuming: the caller may try its next alternative
  Consumed,  // after consuming: the query is rejected
};

template <typename T>
struct Parsed {
  Status status = Status::Failed;
  T value{};

  static Parsed ok(T v) { return {Status::Matched, std::move(v)}; }
  static Parsed failed() { return {Status::Failed, T{}}; }
  static Parsed consumed() { return {Status::Consumed, T{}}; }
  bool matched() const { return status == Status::Matched; }
};

// A boost within this distance of 1.0 adds no node.
constexpr double BOOST_EPSILON = std::numeric_limits<double>::epsilon();

constexpr char32_t END = 0xFFFFFFFF;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Rule 1: the whole text.
  std::optional<InputAst> query() {
    skip_whitespace();
    Parsed<InputAst> e = expression();
    if (e.status == Status::Consumed || too_deep_) return std::nullopt;
    if (pos_ != text_.size()) return std::nullopt;
    if (!e.matched()) return InputAst::clause_list({});
    return std::move(e.value);
  }

 private:
  // ---- cursor over code points (the text is well-formed UTF-8)

  char32_t peek() const { return peek_at(pos_); }
  char32_t peek_at(std::size_t at) const {
    if (at >= text_.size()) return END;
    return static_cast<char32_t>(core::decode_utf8(text_, at).code_point);
  }
  void bump() { pos_ += core::decode_utf8(text_, pos_).length; }
  bool eat(char32_t c) {
    if (peek() != c) return false;
    bump();
    return true;
  }
  // The ASCII text `s` in full, or nothing consumed.
  bool eat_all(std::string_view s) {
    if (text_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  std::string_view since(std::size_t start) const { return text_.substr(start, pos_ - start); }

  void skip_whitespace() {
    while (is_whitespace(peek())) bump();
  }
  bool eat_digit() {
    if (!is_ascii_digit(peek())) return false;
    bump();
    return true;
  }
  bool eat_digits() {
    const std::size_t start = pos_;
    while (is_ascii_digit(peek())) bump();
    return pos_ != start;
  }

  // ---- clause level

  // Rule 2. The operator form is tried first; when it fails the clause
  // sequence is read from the same place, reusing the operator form's first
  // boosted leaf instead of reading it again (a second reading would redo the
  // whole subtree of a parenthesised leaf, at every level of nesting).
  Parsed<InputAst> expression() {
    const std::size_t start = pos_;
    skip_whitespace();
    const std::size_t first_at = pos_;
    Parsed<InputAst> first = boosted_leaf();
    const std::size_t first_end = pos_;
    if (first.matched()) {
      skip_whitespace();
      std::vector<std::pair<BinaryOperand, InputAst>> steps;
      bool failed = false;
      for (;;) {
        const std::size_t step_at = pos_;
        const Parsed<BinaryOperand> op = binary_operand();
        if (op.status == Status::Failed) {
          pos_ = step_at;
          break;
        }
        if (!op.matched()) {
          failed = true;
          break;
        }
        skip_whitespace();
        Parsed<InputAst> operand = boosted_leaf();
        if (!operand.matched()) {
          failed = true;
          break;
        }
        skip_whitespace();
        steps.emplace_back(op.value, std::move(operand.value));
      }
      if (!failed && !steps.empty()) {
        InputAst node = aggregate_binary_operands(std::move(first.value), std::move(steps));
        skip_whitespace();
        return Parsed<InputAst>::ok(std::move(node));
      }
    }
    pos_ = first_at;
    Parsed<InputAst> seq = clause_sequence(first, first_end);
    if (!seq.matched()) {
      if (seq.status == Status::Failed && first_at == start) return Parsed<InputAst>::failed();
      return Parsed<InputAst>::consumed();
    }
    skip_whitespace();
    return seq;
  }

  // "AND" or "OR", matched character by character.
  Parsed<BinaryOperand> binary_operand() {
    if (eat('A')) {
      if (eat('N') && eat('D')) return Parsed<BinaryOperand>::ok(BinaryOperand::And);
      return Parsed<BinaryOperand>::consumed();
    }
    if (eat('O')) {
      if (eat('R')) return Parsed<BinaryOperand>::ok(BinaryOperand::Or);
      return Parsed<BinaryOperand>::consumed();
    }
    return Parsed<BinaryOperand>::failed();
  }

  // Rule 4, from the start of the expression. `first` is the boosted leaf read
  // there by the operator form, ending at `first_end`: an unmarked first clause
  // is that leaf. A "+" there was read as part of a word, so a marked clause
  // reads its leaf afresh after the mark.
  Parsed<InputAst> clause_sequence(Parsed<InputAst>& first, std::size_t first_end) {
    std::vector<InputClause> clauses;
    bool first_clause = true;
    for (;;) {
      std::optional<query::Occur> occur;
      const char32_t c = peek();
      Parsed<InputAst> leaf;
      if (c == '-' || c == '+') {
        bump();
        occur = c == '-' ? query::Occur::MustNot : query::Occur::Must;
        leaf = boosted_leaf();
        // The leaf must follow the mark directly.
        if (leaf.status == Status::Failed) return Parsed<InputAst>::consumed();
      } else if (first_clause) {
        leaf = std::move(first);
        if (leaf.matched()) pos_ = first_end;
      } else {
        leaf = boosted_leaf();
      }
      if (leaf.status == Status::Consumed) return Parsed<InputAst>::consumed();
      if (leaf.status == Status::Failed) {
        if (first_clause) return Parsed<InputAst>::failed();
        break;
      }
      skip_whitespace();
      clauses.push_back({occur, std::move(leaf.value)});
      first_clause = false;
    }
    // A lone clause stands for itself, its mark dropped, unless it excludes.
    if (clauses.size() == 1 && clauses[0].occur != query::Occur::MustNot) {
      return Parsed<InputAst>::ok(std::move(clauses[0].node));
    }
    return Parsed<InputAst>::ok(InputAst::clause_list(std::move(clauses)));
  }

  // Rule 5.
  Parsed<InputAst> boosted_leaf() {
    Parsed<InputAst> node = leaf();
    if (!node.matched() || peek() != '^') return node;
    const Parsed<double> factor = boost_suffix();
    if (!factor.matched()) return Parsed<InputAst>::consumed();
    if (std::abs(factor.value - 1.0) <= BOOST_EPSILON) return node;
    return Parsed<InputAst>::ok(InputAst::boosted(std::move(node.value), factor.value));
  }

  // Rule 6: "^", digits, optionally "." and digits, read as the nearest double.
  Parsed<double> boost_suffix() {
    bump();  // "^"
    const std::size_t start = pos_;
    if (!eat_digits()) return Parsed<double>::consumed();
    const std::size_t integer_end = pos_;
    if (eat('.') && !eat_digits()) return Parsed<double>::consumed();
    const std::string_view number = since(start);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    TESSERA_CHECK(end == number.data() + number.size(), "a boost is digits with an optional fraction");
    if (ec == std::errc::result_out_of_range) {
      // Too large for a double, or too small: a nonzero integer part is the one
      // and a fraction alone the other.
      const std::string_view integer = text_.substr(start, integer_end - start);
      value = integer.find_first_not_of('0') == std::string_view::npos ? 0.0
                                                                      : std::numeric_limits<double>::infinity();
    }
    return Parsed<double>::ok(value);
  }

  // ---- leaf level

  // Rule 1 of the leaf level.
  Parsed<InputAst> leaf() {
    const std::size_t start = pos_;
    const char32_t c = peek();
    if (c == '(') {
      bump();
      if (!enter()) return Parsed<InputAst>::consumed();
      Parsed<InputAst> inner = expression();
      leave();
      if (!inner.matched() || !eat(')')) return Parsed<InputAst>::consumed();
      return inner;
    }
    if (c == '*') {
      bump();
      return Parsed<InputAst>::ok(InputAst::of_leaf(InputLeaf{InputLeaf::All{}}));
    }
    if (eat_all("NOT")) {  // retried
      if (is_whitespace(peek())) {
        skip_whitespace();
        if (!enter()) return Parsed<InputAst>::consumed();
        Parsed<InputAst> inner = leaf();
        leave();
        if (inner.matched()) {
          std::vector<InputClause> clauses;
          clauses.push_back({query::Occur::MustNot, std::move(inner.value)});
          return Parsed<InputAst>::ok(InputAst::clause_list(std::move(clauses)));
        }
      }
      pos_ = start;
    }
    if (auto r = range(); r.matched()) return Parsed<InputAst>::ok(InputAst::of_leaf(InputLeaf{std::move(r.value)}));
    pos_ = start;  // retried
    Parsed<InputLeaf::Literal> lit = literal();
    if (!lit.matched()) return {lit.status, {}};
    return Parsed<InputAst>::ok(InputAst::of_leaf(InputLeaf{std::move(lit.value)}));
  }

  // One more level of "(" or "NOT"; false (and the query lost) beyond the cap.
  bool enter() {
    if (depth_ >= MAX_NESTING) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }
  void leave() { --depth_; }

  // Rule 2. Any failure is retried by the leaf rule, so only matching counts.
  Parsed<InputLeaf::Range> range() {
    const std::size_t start = pos_;
    InputLeaf::Range r;
    if (auto name = field_name()) {
      r.field_name = std::move(*name);
      skip_whitespace();
    } else {
      pos_ = start;
    }
    const std::size_t after_field = pos_;
    if (comparison(r)) return Parsed<InputLeaf::Range>::ok(std::move(r));
    pos_ = after_field;
    if (bracket(r)) return Parsed<InputLeaf::Range>::ok(std::move(r));
    return Parsed<InputLeaf::Range>::failed();
  }

  // Rule 3: ">=", "<=", "<" or ">", then a bound.
  bool comparison(InputLeaf::Range& r) {
    enum class Sign { Ge, Le, Lt, Gt };
    Sign sign;
    if (eat_all(">=")) {
      sign = Sign::Ge;
    } else if (eat_all("<=")) {
      sign = Sign::Le;
    } else if (eat('<')) {
      sign = Sign::Lt;
    } else if (eat('>')) {
      sign = Sign::Gt;
    } else {
      return false;
    }
    skip_whitespace();
    Parsed<std::string> bound = bound_value();
    if (!bound.matched()) return false;
    switch (sign) {
      case Sign::Ge: r.lower = InputBound::inclusive(std::move(bound.value)); break;
      case Sign::Gt: r.lower = InputBound::exclusive(std::move(bound.value)); break;
      case Sign::Le: r.upper = InputBound::inclusive(std::move(bound.value)); break;
      case Sign::Lt: r.upper = InputBound::exclusive(std::move(bound.value)); break;
    }
    return true;
  }

  // Rule 4: "[" or "{", bound, "TO", bound, "]" or "}"; "*" is unbounded.
  bool bracket(InputLeaf::Range& r) {
    const char32_t open = peek();
    if (open != '[' && open != '{') return false;
    bump();
    Parsed<std::string> lower = bound_value();
    if (!lower.matched()) return false;
    skip_whitespace();
    if (!eat_all("TO")) return false;
    skip_whitespace();
    Parsed<std::string> upper = bound_value();
    if (!upper.matched()) return false;
    const char32_t close = peek();
    if (close != ']' && close != '}') return false;
    bump();
    r.lower = lower.value == "*"  ? InputBound::unbounded()
              : open == '{'       ? InputBound::exclusive(std::move(lower.value))
                                  : InputBound::inclusive(std::move(lower.value));
    r.upper = upper.value == "*"  ? InputBound::unbounded()
              : close == '}'      ? InputBound::exclusive(std::move(upper.value))
                                  : InputBound::inclusive(std::move(upper.value));
    return true;
  }

  // Rule 5: a date-time (retried), a word, or a negative number.
  Parsed<std::string> bound_value() {
    const std::size_t start = pos_;
    if (date_time()) return Parsed<std::string>::ok(std::string(since(start)));
    pos_ = start;
    Parsed<std::string> w = word();
    if (w.status != Status::Failed) return w;
    return negative_number();
  }

  // Rule 6: digits "-" DD "-" DD "T" DD ":" DD ":" DD ["." digits] ("Z" | ("+" | "-") DD ":" DD).
  bool date_time() {
    auto two_digits = [&] { return eat_digit() && eat_digit(); };
    if (!eat_digits() || !eat('-') || !two_digits() || !eat('-') || !two_digits()) return false;
    if (!eat('T') || !two_digits() || !eat(':') || !two_digits() || !eat(':') || !two_digits()) return false;
    if (eat('.') && !eat_digits()) return false;
    if (eat('Z')) return true;
    if (!eat('+') && !eat('-')) return false;
    return two_digits() && eat(':') && two_digits();
  }

  // Rule 7: a field name and a negative number or a term value (retried), or a
  // term value without a field.
  Parsed<InputLeaf::Literal> literal() {
    const std::size_t start = pos_;
    if (auto name = field_name()) {
      Parsed<std::string> value = negative_number();
      if (value.status == Status::Failed) value = term_value();
      if (value.matched()) {
        return Parsed<InputLeaf::Literal>::ok(InputLeaf::Literal{std::move(*name), std::move(value.value)});
      }
    }
    pos_ = start;
    Parsed<std::string> value = term_value();
    if (!value.matched()) return {value.status, {}};
    return Parsed<InputLeaf::Literal>::ok(InputLeaf::Literal{std::nullopt, std::move(value.value)});
  }

  // Rule 8: (letter | "_") fieldchar* ":", the name without its ":".
  std::optional<std::string> field_name() {
    const std::size_t start = pos_;
    const char32_t c = peek();
    if (!is_letter(c) && c != '_') return std::nullopt;
    bump();
    while (is_field_char(peek())) bump();
    const std::string_view name = since(start);
    if (!eat(':')) return std::nullopt;
    return std::string(name);
  }

  // Rule 9.
  Parsed<std::string> term_value() { return peek() == '"' ? phrase() : word(); }

  // Rule 10: a double quote, one or more other characters, a double quote.
  Parsed<std::string> phrase() {
    bump();
    const std::size_t start = pos_;
    while (peek() != '"' && peek() != END) bump();
    const std::string_view text = since(start);
    if (text.empty() || !eat('"')) return Parsed<std::string>::consumed();
    return Parsed<std::string>::ok(std::string(text));
  }

  // Rule 11: a word, but never the keywords.
  Parsed<std::string> word() {
    const std::size_t start = pos_;
    if (!is_word_start(peek())) return Parsed<std::string>::failed();
    bump();
    while (is_word_char(peek())) bump();
    const std::string_view text = since(start);
    if (text == "AND" || text == "OR" || text == "NOT") return Parsed<std::string>::consumed();
    return Parsed<std::string>::ok(std::string(text));
  }

  // Rule 12: "-" digits ["." digits].
  Parsed<std::string> negative_number() {
    const std::size_t start = pos_;
    if (!eat('-')) return Parsed<std::string>::failed();
    if (!eat_digits()) return Parsed<std::string>::consumed();
    if (eat('.') && !eat_digits()) return Parsed<std::string>::consumed();
    return Parsed<std::string>::ok(std::string(since(start)));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

std::optional<InputAst> parse_user_query(std::string_view text) {
  if (!json::is_valid_utf8(text)) return std::nullopt;
  return Parser(text).query();
}

InputAst compose_clauses(query::Occur occur, std::vector<InputAst> nodes) {
  TESSERA_CHECK(!nodes.empty(), "compose_clauses needs at least one node");
  if (nodes.size() == 1) return std::move(nodes[0]);
  std::vector<InputClause> clauses;
  clauses.reserve(nodes.size());
  for (InputAst& node : nodes) clauses.push_back({occur, std::move(node)});
  return InputAst::clause_list(std::move(clauses));
}

InputAst aggregate_binary_operands(InputAst first, std::vector<std::pair<BinaryOperand, InputAst>> rest) {
  std::vector<std::vector<InputAst>> groups(1);
  groups[0].push_back(std::move(first));
  for (auto& [op, node] : rest) {
    if (op == BinaryOperand::Or) groups.emplace_back();
    groups.back().push_back(std::move(node));
  }
  if (groups.size() == 1) return compose_clauses(query::Occur::Must, std::move(groups[0]));
  std::vector<InputAst> composed;
  composed.reserve(groups.size());
  for (auto& group : groups) composed.push_back(compose_clauses(query::Occur::Must, std::move(group)));
  return compose_clauses(query::Occur::Should, std::move(composed));
}

}  // namespace tessera::query_grammar
