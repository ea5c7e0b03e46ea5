// The shape of a field-resolved query tree, as the query parser builds it
// before it turns the tree into queries, and its trimming.
//
// A node is a clause (an ordered list of (Occur, node) children, possibly
// empty), a leaf (one literal: the parser's leaf type) or a boost (one child
// and a factor). The parser instantiates the tree with its own leaf type:
//
//   using LogicalQueryAst = LogicalAst<LogicalLeaf>;
//
// Trimming removes the clauses that hold nothing, so that every boolean query
// built from the tree has at least one clause; a tree with nothing left is
// none, which the parser turns into EmptyQuery. Occurrences play no part: a
// node trims to nothing exactly when it is a clause with no leaf and no boost
// at any depth below it. Leaves and boosts are kept as they are (the child of a
// boost is trimmed when the boost is converted).
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "tessera/query/occur.h"

namespace tessera::query {

template <typename Leaf>
struct LogicalAst {
  // Its special members are defined below, once LogicalAst is complete.
  struct Clause {
    std::vector<std::pair<Occur, LogicalAst>> children;

    Clause();
    explicit Clause(std::vector<std::pair<Occur, LogicalAst>> c);
    Clause(const Clause&);
    Clause(Clause&&) noexcept;
    Clause& operator=(const Clause&);
    Clause& operator=(Clause&&) noexcept;
    ~Clause();
  };
  struct Boost {
    std::unique_ptr<LogicalAst> child;
    float factor;
  };

  std::variant<Clause, Leaf, Boost> node;

  static LogicalAst clause(std::vector<std::pair<Occur, LogicalAst>> children) {
    return LogicalAst{Clause{std::move(children)}};
  }
  static LogicalAst leaf(Leaf leaf) { return LogicalAst{std::move(leaf)}; }
  static LogicalAst boost(LogicalAst child, float factor) {
    return LogicalAst{Boost{std::make_unique<LogicalAst>(std::move(child)), factor}};
  }

  const Clause* as_clause() const { return std::get_if<Clause>(&node); }
  const Leaf* as_leaf() const { return std::get_if<Leaf>(&node); }
  const Boost* as_boost() const { return std::get_if<Boost>(&node); }
};

template <typename Leaf>
LogicalAst<Leaf>::Clause::Clause() = default;
template <typename Leaf>
LogicalAst<Leaf>::Clause::Clause(std::vector<std::pair<Occur, LogicalAst>> c) : children(std::move(c)) {}
template <typename Leaf>
LogicalAst<Leaf>::Clause::Clause(const Clause&) = default;
template <typename Leaf>
LogicalAst<Leaf>::Clause::Clause(Clause&&) noexcept = default;
template <typename Leaf>
typename LogicalAst<Leaf>::Clause& LogicalAst<Leaf>::Clause::operator=(const Clause&) = default;
template <typename Leaf>
typename LogicalAst<Leaf>::Clause& LogicalAst<Leaf>::Clause::operator=(Clause&&) noexcept = default;
template <typename Leaf>
LogicalAst<Leaf>::Clause::~Clause() = default;

// The tree without its empty clauses, or none when nothing is left. Children
// keep their occurrences and their order.
template <typename Leaf>
std::optional<LogicalAst<Leaf>> trim_logical_ast(LogicalAst<Leaf> ast) {
  auto* clause = std::get_if<typename LogicalAst<Leaf>::Clause>(&ast.node);
  if (clause == nullptr) return ast;
  std::vector<std::pair<Occur, LogicalAst<Leaf>>> kept;
  for (auto& [occur, child] : clause->children) {
    if (auto trimmed = trim_logical_ast(std::move(child))) kept.emplace_back(occur, std::move(*trimmed));
  }
  if (kept.empty()) return std::nullopt;
  return LogicalAst<Leaf>::clause(std::move(kept));
}

}  // namespace tessera::query
