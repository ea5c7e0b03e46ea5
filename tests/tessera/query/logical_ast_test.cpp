// Trimming of the field-resolved query tree.
#include "tessera/query/logical_ast.h"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tessera::query {
namespace {

using Ast = LogicalAst<std::string>;

// "(Should a, MustNot b)": clauses in parentheses, a boost as "^2(...)".
std::string show(const Ast& ast) {
  // Leaf and boost are tested first, so what reaches the loop is taken to be a clause and
  // as_clause() is used without a check.
  if (const auto* leaf = ast.as_leaf()) return *leaf;
  // The cast drops any fraction, so the cases use whole factors: 2.0f prints as ^2.
  if (const auto* boost = ast.as_boost()) return "^" + std::to_string(static_cast<int>(boost->factor)) + "(" + show(*boost->child) + ")";
  std::string out = "(";
  for (const auto& [occur, child] : ast.as_clause()->children) {
    // A size above 1 means something already follows the opening parenthesis. An empty clause
    // therefore prints as ().
    if (out.size() > 1) out += ", ";
    out += std::string(occur_name(occur)) + " " + show(child);
  }
  return out + ")";
}

Ast clause(std::vector<std::pair<Occur, Ast>> children) { return Ast::clause(std::move(children)); }
std::pair<Occur, Ast> entry(Occur occur, Ast ast) { return {occur, std::move(ast)}; }

TEST(TrimLogicalAst, Cases) {
  struct Case {
    // A function rather than a tree, so that each case hands trim_logical_ast a fresh tree of its
    // own. An expected nullopt means that nothing is left.
    std::function<Ast()> make;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {[] { return Ast::leaf("a"); }, "a"},
      {[] { return Ast::boost(clause({}), 2.0f); }, "^2(())"},
      {[] { return clause({}); }, std::nullopt},
      {[] {
         std::vector<std::pair<Occur, Ast>> c;
         c.push_back(entry(Occur::Should, Ast::leaf("a")));
         // An empty clause is dropped even under Must; its siblings stay, in their order.
         c.push_back(entry(Occur::Must, clause({})));
         c.push_back(entry(Occur::MustNot, Ast::leaf("b")));
         return clause(std::move(c));
       },
       "(Should a, MustNot b)"},
      {[] {
         // The inner clause becomes empty only once its own child is gone, so children have to be
         // trimmed before their parent is judged.
         std::vector<std::pair<Occur, Ast>> inner;
         inner.push_back(entry(Occur::Must, clause({})));
         std::vector<std::pair<Occur, Ast>> c;
         c.push_back(entry(Occur::Should, clause(std::move(inner))));
         c.push_back(entry(Occur::MustNot, clause({})));
         return clause(std::move(c));
       },
       std::nullopt},
      {[] {
         std::vector<std::pair<Occur, Ast>> c;
         // Trimming looks at emptiness alone, so a clause made only of exclusions is kept.
         c.push_back(entry(Occur::MustNot, Ast::leaf("a")));
         c.push_back(entry(Occur::MustNot, Ast::leaf("b")));
         return clause(std::move(c));
       },
       "(MustNot a, MustNot b)"},
      {[] {
         std::vector<std::pair<Occur, Ast>> c;
         c.push_back(entry(Occur::Should, clause({})));
         // A boost is kept even around an empty clause, while the bare empty clause beside it
         // goes.
         c.push_back(entry(Occur::Must, Ast::boost(clause({}), 3.0f)));
         return clause(std::move(c));
       },
       "(Must ^3(()))"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto trimmed = trim_logical_ast(cases[i].make());
    // Both sides must agree before either optional is dereferenced below.
    ASSERT_EQ(trimmed.has_value(), cases[i].expected.has_value()) << i;
    if (trimmed) {
      EXPECT_EQ(show(*trimmed), *cases[i].expected) << i;
    }
  }
}

}  // namespace
}  // namespace tessera::query
