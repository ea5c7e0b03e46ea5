// The query language: one line of user text read into an InputAst.
//
//   query       := ws [expression] end
//   expression  := ws (operators | clauses) ws     operators tried first
//   operators   := boosted ws (("AND" | "OR") ws boosted ws)+
//   clauses     := (["+" | "-"] boosted ws)+       the mark directly before the leaf
//   boosted     := leaf ["^" digits ["." digits]]  no whitespace around "^"
//   leaf        := "(" expression ")" | "*" | "NOT" ws1 leaf | range | literal
//   range       := [field ws] (cmp ws bound | ("[" | "{") bound ws "TO" ws bound ("]" | "}"))
//   cmp         := ">=" | "<=" | "<" | ">"
//   bound       := datetime | word | negative
//   literal     := field (negative | term) | term
//   field       := (letter | "_") fieldchar* ":"
//   term        := '"' phrasechar+ '"' | word
//   word        := wordstart wordchar*            but not "AND", "OR", "NOT"
//   negative    := "-" digits ["." digits]
//
// Examples (a leaf is named by its text; + Must, - MustNot, ~ Should):
//   "a b"              [a, b]                   unmarked entries
//   "+a -b"            [+a, -b]
//   "-a"               [-a]                     a lone MustNot entry stays a list
//   "+a"               a
//   "a AND b OR c"     [~[+a, +b], ~c]          AND binds tighter than OR
//   "a ORBIT"          [~a, ~BIT]               nothing is required after an operator
//   "+a AND b"         [+"+a", +b]              the operator form reads "+" as a word
//   "NOT a AND b"      [+[-a], +b]
//   "(a b)^2"          [a, b] boosted by 2.0
//   "title:a"          a in the field title     "title: a" fails
//   "[1 TO 5}"         the range 1 included to 5 excluded
//   "a AND b c"        fails: the operator form matched, "c" is left over
//
// Every rule matches, fails without consuming (its caller may try another
// alternative) or fails after consuming (the query is rejected); the forms named
// "retried" in grammar.cpp go back and try the next alternative on any failure.
//
// Work and depth are bounded: every leaf is read once per position it is tried
// at (the operator form's first leaf serves the clause sequence when the
// operator form fails), so the time is linear in the text; and "(" and "NOT"
// nest at most MAX_NESTING levels deep, beyond which the query fails.
//
// The grammar keeps no state between calls: any number of threads may parse at
// once.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tessera/query_grammar/user_input_ast.h"

namespace tessera::query_grammar {

// The deepest nesting of "(" and "NOT" a query may have.
inline constexpr std::size_t MAX_NESTING = 128;

// The tree of a whole query text; none when the text is not a query (the
// failure carries nothing). Empty text and whitespace give an empty clause list.
// Text that is not well-formed UTF-8 is not a query.
std::optional<InputAst> parse_user_query(std::string_view text);

// One node unchanged; two or more as a clause list of entries with `occur`.
// `nodes` must not be empty.
InputAst compose_clauses(query::Occur occur, std::vector<InputAst> nodes);

enum class BinaryOperand : std::uint8_t { And, Or };

// The operator form's folding: AND joins a node to the last group, OR starts a
// new one; each group composes with Must, and two or more groups with Should.
InputAst aggregate_binary_operands(InputAst first, std::vector<std::pair<BinaryOperand, InputAst>> rest);

}  // namespace tessera::query_grammar
