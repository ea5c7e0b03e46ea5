// QueryParser: one line of user query text into one query over the fields of a
// schema.
//
//   text --grammar--> InputAst --resolve fields, boosts, types--> LogicalQueryAst
//        --refuse only-excluding queries--> Query
//
// A literal without a field is searched in each default field, in order, as
// Should clauses; a clause without an occur mark is Should (Must when
// conjunction_by_default is set). By field type a literal becomes (Part of the
// query language the users see):
//   text, json_object   the analyzer's tokens: one gives a term, several a
//                       phrase (the field must record positions), none nothing
//   u64, i64            an optional sign and decimal digits, within range
//   f64                 a decimal number, inf or nan
//   date                an RFC 3339 date-time, to whole seconds in UTC
//   facet               a path such as /a/b ("\" escapes the next character)
//   bytes               Base64 of RFC 4648
// A json_object literal that reads as a date, u64, i64 or f64 also gives that
// typed term, before its text terms. A field name that is no field is searched
// as a path inside the default json_object fields, if any.
//
// Every failure is one QueryParserError (query_parser_error.h); of several
// faults the first met from left to right is reported.
//
// A parser is built once and then only read: set_field_boost belongs to its
// construction. Any number of threads may parse with one parser at once.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tessera/index/index.h"
#include "tessera/query/logical_ast.h"
#include "tessera/query/query.h"
#include "tessera/query/query_parser_error.h"
#include "tessera/query/range_query.h"
#include "tessera/query_grammar/user_input_ast.h"
#include "tessera/schema/schema.h"
#include "tessera/schema/term.h"
#include "tessera/tokenizer/tokenizer_manager.h"

namespace tessera::query {

// A leaf of the field-resolved tree: finished terms.
struct LogicalLeaf {
  struct TermLeaf {
    schema::Term term;
  };
  // At least two (token position, term) pairs, all of one field.
  struct PhraseLeaf {
    std::vector<std::pair<std::size_t, schema::Term>> terms;
  };
  struct RangeLeaf {
    schema::Field field;
    schema::TermType value_type;
    TermBound lower;
    TermBound upper;
  };
  struct AllLeaf {};

  std::variant<TermLeaf, PhraseLeaf, RangeLeaf, AllLeaf> value;
};

using LogicalQueryAst = LogicalAst<LogicalLeaf>;

// A boost within this distance of 1.0 (2^-23, the single-precision epsilon)
// adds no node to the tree.
inline constexpr float FLOAT_BOOST_EPSILON = 1.1920929e-7f;

template <typename T>
using ParseResult = std::expected<T, QueryParserError>;

class QueryParser {
 public:
  // The default fields are not checked here; each must be a field of `schema`.
  QueryParser(schema::Schema schema, std::vector<schema::Field> default_fields, tokenizer::TokenizerManager tokenizers);
  // Over the index's schema and tokenizer registry, both shared.
  static QueryParser for_index(const index::Index& index, std::vector<schema::Field> default_fields);

  // The boost of the literals searched in `field` (1.0 when never set).
  void set_field_boost(schema::Field field, float boost);
  void set_conjunction_by_default() { conjunction_by_default_ = true; }

  ParseResult<BoxedQuery> parse(std::string_view text) const;

  // The field-resolved tree of a grammar tree, before the exclusion check.
  ParseResult<LogicalQueryAst> to_logical_ast(const query_grammar::InputAst& ast) const;

 private:
  ParseResult<LogicalQueryAst> leaf_to_logical_ast(const query_grammar::InputLeaf& leaf) const;
  ParseResult<LogicalQueryAst> literal_to_logical_ast(const query_grammar::InputLeaf::Literal& literal) const;
  ParseResult<LogicalQueryAst> range_to_logical_ast(const query_grammar::InputLeaf::Range& range) const;
  // The zero, one or two leaves of a literal's text in one field (and, for a
  // json_object field, under one path).
  ParseResult<std::vector<LogicalLeaf>> target_leaves(schema::Field field, std::string_view path,
                                                      std::string_view text) const;
  ParseResult<TermBound> range_bound_to_term(schema::Field field, const query_grammar::InputBound& bound) const;
  // The single term of a non-text value of the field's type.
  ParseResult<schema::Term> typed_term(schema::Field field, std::string_view text) const;
  ParseResult<tokenizer::Analyzer> analyzer_of(schema::Field field) const;
  float field_boost(schema::Field field) const;

  schema::Schema schema_;
  std::vector<schema::Field> default_fields_;
  tokenizer::TokenizerManager tokenizers_;
  std::map<schema::Field, float> field_boosts_;
  bool conjunction_by_default_ = false;
};

}  // namespace tessera::query
