/*
 * Turns query text into query objects in three passes. parse hands the text to the grammar,
 * to_logical_ast walks the grammar tree and resolves its leaves against the schema, and
 * logical_ast_to_query consumes that result by move to build the queries. The check for
 * excluding-only queries sits between the last two, since it needs the resolved tree. A failure in
 * a nested part ends the parse at once through TESSERA_TRY.
 */
#include "tessera/query/query_parser.h"

#include <cmath>

#include "tessera/query/all_query.h"
#include "tessera/query/boolean_query.h"
#include "tessera/query/boost_query.h"
#include "tessera/query/empty_query.h"
#include "tessera/query/phrase_query.h"
#include "tessera/query/term_query.h"
#include "tessera/query_grammar/grammar.h"

namespace tessera::query {

namespace {

// True when nothing in the tree selects documents: each child of a clause list is MustNot or is
// itself such a list. A leaf counts as selecting, and a boost is looked through. MustNot a with
// Should (MustNot b) gives true; Should a with MustNot b gives false at a. An empty list also
// gives true, so the caller must tell that case apart.
bool all_clauses_excluded(const LogicalQueryAst& ast) {
  if (const auto* boost = ast.as_boost()) return all_clauses_excluded(*boost->child);
  const auto* clause = ast.as_clause();
  if (clause == nullptr) return false;
  for (const auto& [occur, child] : clause->children) {
    if (occur != Occur::MustNot && !all_clauses_excluded(child)) return false;
  }
  return true;
}

BoxedQuery leaf_to_query(const LogicalLeaf& leaf) {
  return std::visit(
      [](const auto& l) -> BoxedQuery {
        using L = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<L, LogicalLeaf::TermLeaf>) {
          return std::make_unique<TermQuery>(l.term, schema::IndexRecordOption::Freq);
        } else if constexpr (std::is_same_v<L, LogicalLeaf::PhraseLeaf>) {
          return std::make_unique<PhraseQuery>(l.terms);
        } else if constexpr (std::is_same_v<L, LogicalLeaf::RangeLeaf>) {
          return std::make_unique<RangeQuery>(l.field, l.value_type, l.lower, l.upper);
        } else {
          // AllLeaf is the one alternative left; a new leaf type without its own branch would
          // silently match everything here.
          return std::make_unique<AllQuery>();
        }
      },
      leaf.value);
}

BoxedQuery logical_ast_to_query(LogicalQueryAst ast) {
  if (const auto* leaf = ast.as_leaf()) return leaf_to_query(*leaf);
  if (auto* boost = std::get_if<LogicalQueryAst::Boost>(&ast.node)) {
    return std::make_unique<Boost>(logical_ast_to_query(std::move(*boost->child)), boost->factor);
  }
  std::optional<LogicalQueryAst> trimmed = trim_logical_ast(std::move(ast));
  // Trimming can leave nothing to search for, and that is a query without matches, not an error.
  if (!trimmed) return std::make_unique<EmptyQuery>();
  std::vector<std::pair<Occur, BoxedQuery>> clauses;
  // Leaves and boosts have returned above, so a clause goes into the trimming. std::get throws if
  // anything else comes out of it.
  for (auto& [occur, child] : std::get<LogicalQueryAst::Clause>(trimmed->node).children) {
    clauses.emplace_back(occur, logical_ast_to_query(std::move(child)));
  }
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

}  // namespace

QueryParser::QueryParser(schema::Schema schema, std::vector<schema::Field> default_fields,
                         tokenizer::TokenizerManager tokenizers)
    : schema_(std::move(schema)), default_fields_(std::move(default_fields)), tokenizers_(std::move(tokenizers)) {}

QueryParser QueryParser::for_index(const index::Index& index, std::vector<schema::Field> default_fields) {
  return QueryParser(index.schema(), std::move(default_fields), index.tokenizers());
}

void QueryParser::set_field_boost(schema::Field field, float boost) { field_boosts_.insert_or_assign(field, boost); }

float QueryParser::field_boost(schema::Field field) const {
  const auto it = field_boosts_.find(field);
  return it == field_boosts_.end() ? 1.0f : it->second;
}

ParseResult<BoxedQuery> QueryParser::parse(std::string_view text) const {
  std::optional<query_grammar::InputAst> input = query_grammar::parse_user_query(text);
  if (!input) return std::unexpected(QueryParserError::syntax_error());
  LogicalQueryAst logical = TESSERA_TRY(to_logical_ast(*input));
  const auto* clause = logical.as_clause();
  // An empty list excludes nothing, yet all_clauses_excluded returns true for it. Without this
  // test it would be reported as an excluding-only query.
  const bool empty_list = clause != nullptr && clause->children.empty();
  if (!empty_list && all_clauses_excluded(logical)) return std::unexpected(QueryParserError::only_excluding_clauses());
  return logical_ast_to_query(std::move(logical));
}

ParseResult<LogicalQueryAst> QueryParser::to_logical_ast(const query_grammar::InputAst& ast) const {
  using Kind = query_grammar::InputAst::Kind;
  switch (ast.kind) {
    case Kind::ClauseList: {
      std::vector<std::pair<Occur, LogicalQueryAst>> children;
      children.reserve(ast.clauses.size());
      for (const query_grammar::InputClause& clause : ast.clauses) {
        const Occur occur = clause.occur.value_or(conjunction_by_default_ ? Occur::Must : Occur::Should);
        children.emplace_back(occur, TESSERA_TRY(to_logical_ast(clause.node)));
      }
      return LogicalQueryAst::clause(std::move(children));
    }
    case Kind::Boost: {
      LogicalQueryAst child = TESSERA_TRY(to_logical_ast(*ast.child));
      const auto factor = static_cast<float>(ast.boost);
      // The comparison follows the narrowing to float: 1.00000001 rounds to exactly 1.0f and
      // returns the bare child, while the next float above 1.0 lies exactly one epsilon away and
      // keeps its boost node.
      if (std::abs(factor - 1.0f) < FLOAT_BOOST_EPSILON) return child;
      return LogicalQueryAst::boost(std::move(child), factor);
    }
    case Kind::Leaf: return leaf_to_logical_ast(*ast.leaf);
  }
  return LogicalQueryAst::clause({});
}

}  // namespace tessera::query
