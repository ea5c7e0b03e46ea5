// The syntax tree of a user query, as the query grammar reads it (grammar.h).
// No text is converted here: a literal's text and a range's bounds are kept as
// written, and the query parser turns them into terms by the type of the field
// they land on.
//
// Every node owns its children. Lists are never flattened: "NOT NOT a" stays a
// one-entry MustNot list inside another.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The occur marks are the boolean query's own: query/occur.h is a header of
// constants only, so the grammar links nothing of the query area.
#include "tessera/query/occur.h"

namespace tessera::query_grammar {

// One side of a range.
struct InputBound {
  enum class Kind : std::uint8_t { Inclusive, Exclusive, Unbounded };

  Kind kind = Kind::Unbounded;
  std::string text;  // empty when Unbounded

  static InputBound inclusive(std::string text) { return {Kind::Inclusive, std::move(text)}; }
  static InputBound exclusive(std::string text) { return {Kind::Exclusive, std::move(text)}; }
  static InputBound unbounded() { return {}; }

  friend bool operator==(const InputBound&, const InputBound&) = default;
};

// A leaf proper: a literal (a word, a phrase or a field-qualified negative
// number, which are not told apart), every document ("*"), or a range.
struct InputLeaf {
  struct Literal {
    std::optional<std::string> field_name;  // without its ":"
    std::string text;
    friend bool operator==(const Literal&, const Literal&) = default;
  };
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };
  struct Range {
    std::optional<std::string> field_name;
    InputBound lower;
    InputBound upper;
    friend bool operator==(const Range&, const Range&) = default;
  };

  std::variant<Literal, All, Range> value;

  friend bool operator==(const InputLeaf&, const InputLeaf&) = default;
};

struct InputClause;

// A clause list, a leaf, or a boosted node.
struct InputAst {
  enum class Kind : std::uint8_t { ClauseList, Leaf, Boost };

  Kind kind = Kind::ClauseList;
  std::vector<InputClause> clauses;  // ClauseList; empty only for an empty query
  std::optional<InputLeaf> leaf;     // Leaf
  std::unique_ptr<InputAst> child;   // Boost
  double boost = 1.0;                // Boost

  static InputAst clause_list(std::vector<InputClause> clauses);
  static InputAst of_leaf(InputLeaf leaf);
  static InputAst boosted(InputAst child, double factor);
};

// An entry of a clause list: an occur mark, or none where the text gave none.
struct InputClause {
  std::optional<query::Occur> occur;
  InputAst node;
};

inline InputAst InputAst::clause_list(std::vector<InputClause> clauses) {
  InputAst ast;
  ast.kind = Kind::ClauseList;
  ast.clauses = std::move(clauses);
  return ast;
}

inline InputAst InputAst::of_leaf(InputLeaf leaf) {
  InputAst ast;
  ast.kind = Kind::Leaf;
  ast.leaf = std::move(leaf);
  return ast;
}

inline InputAst InputAst::boosted(InputAst child, double factor) {
  InputAst ast;
  ast.kind = Kind::Boost;
  ast.child = std::make_unique<InputAst>(std::move(child));
  ast.boost = factor;
  return ast;
}

}  // namespace tessera::query_grammar
