// The conversion of one leaf of the user's query: which fields it lands on, and
// what terms its text gives in each, by the field's type.
#include <cmath>

#include "tessera/common/base64.h"
#include "tessera/core/debug_fmt.h"
#include "tessera/postings/json_postings_writer.h"
#include "tessera/query/query_parser.h"
#include "tessera/schema/facet.h"

namespace tessera::query {

namespace {

using query_grammar::InputBound;
using query_grammar::InputLeaf;

// A token's text with the position its analyzer gave it; the position becomes the term's offset in
// a phrase leaf.
struct PositionedToken {
  std::size_t position;
  std::string text;
};

// Runs the analyzer over the whole text. The text is copied out of each token, so the result does
// not depend on the stream, which dies on return.
std::vector<PositionedToken> tokens_of(const tokenizer::Analyzer& analyzer, std::string_view text) {
  std::vector<PositionedToken> tokens;
  tokenizer::BoxTokenStream stream = analyzer.token_stream(text);
  while (stream->advance()) {
    const tokenizer::Token& token = stream->token();
    tokens.push_back({static_cast<std::size_t>(token.position), token.text});
  }
  return tokens;
}

// One token: a term leaf; two or more: a phrase leaf, when the field records
// positions.
ParseResult<std::vector<LogicalLeaf>> token_leaves(std::vector<std::pair<std::size_t, schema::Term>> terms,
                                                   const schema::FieldEntry& entry) {
  // Stays empty when the text gave no tokens, so the literal adds nothing for this field.
  std::vector<LogicalLeaf> leaves;
  if (terms.size() == 1) {
    leaves.push_back({LogicalLeaf::TermLeaf{std::move(terms[0].second)}});
  } else if (terms.size() > 1) {
    // Only two or more terms need positions: on a field without them a one-word text still gives a
    // term leaf, while a two-word text is refused.
    if (!entry.has_positions()) return std::unexpected(QueryParserError::positions_not_indexed(entry.name));
    leaves.push_back({LogicalLeaf::PhraseLeaf{std::move(terms)}});
  }
  return leaves;
}

}  // namespace

// Dispatches on the leaf's alternative; whatever is neither a literal nor a range becomes the leaf
// matching all documents.
ParseResult<LogicalQueryAst> QueryParser::leaf_to_logical_ast(const InputLeaf& leaf) const {
  if (const auto* literal = std::get_if<InputLeaf::Literal>(&leaf.value)) return literal_to_logical_ast(*literal);
  if (const auto* range = std::get_if<InputLeaf::Range>(&leaf.value)) return range_to_logical_ast(*range);
  return LogicalQueryAst::leaf({LogicalLeaf::AllLeaf{}});
}

// Picks the target fields, turns the text into leaves for each, and joins them as Should clauses.
// An error in one target fails the whole literal: with a text field and a u64 field as defaults,
// the word abc ends in expected_integer.
ParseResult<LogicalQueryAst> QueryParser::literal_to_logical_ast(const InputLeaf::Literal& literal) const {
  struct Target {
    schema::Field field;
    std::string_view path;
  };
  // A path borrows the literal's field name, so targets must not outlive the literal. It stays
  // empty unless the name was taken as a json path.
  std::vector<Target> targets;
  if (!literal.field_name) {
    if (default_fields_.empty()) return std::unexpected(QueryParserError::no_default_field());
    for (schema::Field field : default_fields_) targets.push_back({field, {}});
  } else if (const auto field = schema_.field_by_name(*literal.field_name)) {
    targets.push_back({*field, {}});
  } else {
    // A name that is no field: a path inside the default json_object fields.
    for (schema::Field field : default_fields_) {
      const schema::FieldEntry& entry = schema_.entry_of(field);
      // Without text indexing there is no tokenizer name to read, and analyzer_of() would
      // dereference a null pointer.
      if (entry.type() == schema::Type::JsonObject && entry.text_indexing() != nullptr) {
        targets.push_back({field, *literal.field_name});
      }
    }
    if (targets.empty()) return std::unexpected(QueryParserError::field_not_found(*literal.field_name));
  }
  std::vector<std::pair<Occur, LogicalQueryAst>> nodes;
  for (const Target& target : targets) {
    const float boost = field_boost(target.field);
    for (LogicalLeaf& leaf : TESSERA_TRY(target_leaves(target.field, target.path, literal.text))) {
      LogicalQueryAst node = LogicalQueryAst::leaf(std::move(leaf));
      // The boost wraps each leaf on its own, and a boost within FLOAT_BOOST_EPSILON of 1 adds no
      // node. A json field that gives two leaves at boost 2 yields two boosted nodes.
      if (std::abs(boost - 1.0f) >= FLOAT_BOOST_EPSILON) node = LogicalQueryAst::boost(std::move(node), boost);
      nodes.emplace_back(Occur::Should, std::move(node));
    }
  }
  // A lone leaf is returned bare, without a clause around it. Having no leaves, as when the text
  // has no tokens, falls through to a clause with no members.
  if (nodes.size() == 1) return std::move(nodes[0].second);
  return LogicalQueryAst::clause(std::move(nodes));
}

// Unlike a literal, a range needs a field name and the name must be in the schema: there is no
// fallback to the default fields or to a json path.
ParseResult<LogicalQueryAst> QueryParser::range_to_logical_ast(const InputLeaf::Range& range) const {
  if (!range.field_name) {
    return std::unexpected(QueryParserError::unsupported_query("Range query need to target a specific field."));
  }
  const auto field = schema_.field_by_name(*range.field_name);
  if (!field) return std::unexpected(QueryParserError::field_not_found(*range.field_name));
  const schema::TermType value_type = schema::term_type_of(schema_.entry_of(*field).type());
  // The lower bound is converted first, so when both are bad its error is the one reported.
  TermBound lower = TESSERA_TRY(range_bound_to_term(*field, range.lower));
  TermBound upper = TESSERA_TRY(range_bound_to_term(*field, range.upper));
  return LogicalQueryAst::leaf({LogicalLeaf::RangeLeaf{*field, value_type, std::move(lower), std::move(upper)}});
}

// Precondition: the field has text indexing, since the pointer is dereferenced unchecked. A
// tokenizer name that is not registered is an error naming both the tokenizer and the field.
ParseResult<tokenizer::Analyzer> QueryParser::analyzer_of(schema::Field field) const {
  const schema::FieldEntry& entry = schema_.entry_of(field);
  const std::string& name = entry.text_indexing()->tokenizer;
  std::optional<tokenizer::Analyzer> analyzer = tokenizers_.get(name);
  if (!analyzer) return std::unexpected(QueryParserError::tokenizer_not_found(name, entry.name));
  return std::move(*analyzer);
}

// Turns the text into leaves for one field: a text field gives at most one term or phrase leaf, a
// json_object field may add a typed leaf before it, and other types give exactly one term leaf or
// a parse error.
ParseResult<std::vector<LogicalLeaf>> QueryParser::target_leaves(schema::Field field, std::string_view path,
                                                                 std::string_view text) const {
  const schema::FieldEntry& entry = schema_.entry_of(field);
  if (!entry.is_indexed()) return std::unexpected(QueryParserError::field_not_indexed(entry.name));
  if (entry.type() == schema::Type::Text) {
    const tokenizer::Analyzer analyzer = TESSERA_TRY(analyzer_of(field));
    std::vector<std::pair<std::size_t, schema::Term>> terms;
    for (PositionedToken& token : tokens_of(analyzer, text)) {
      terms.emplace_back(token.position, schema::term_from_field_text(field, token.text));
    }
    return token_leaves(std::move(terms), entry);
  }
  if (entry.type() != schema::Type::JsonObject) {
    std::vector<LogicalLeaf> leaves;
    leaves.push_back({LogicalLeaf::TermLeaf{TESSERA_TRY(typed_term(field, text))}});
    return leaves;
  }
  // json_object: a typed value first, when the text reads as one, then the text.
  const tokenizer::Analyzer analyzer = TESSERA_TRY(analyzer_of(field));
  // Declared before the writer, which is constructed on it and so must not outlive it.
  schema::Term term;
  schema::JsonTermWriter writer(field, term);
  writer.push_path_segment(path);
  std::vector<LogicalLeaf> leaves;
  bool typed = true;
  // The first parser that accepts the text decides the type, so the order matters: 42 is taken as
  // u64 before i64 or f64 can claim it, -7 falls to i64, and 1.5 to f64. Failing them all is no
  // error here, unlike in typed_term().
  if (const auto date = postings::parse_rfc3339(text)) {
    writer.set_date(*date);
  } else if (const auto u = parse_u64(text)) {
    writer.set_u64(*u);
  } else if (const auto i = parse_i64(text)) {
    writer.set_i64(*i);
  } else if (const auto f = parse_f64(text)) {
    writer.set_f64(*f);
  } else {
    typed = false;
  }
  // Stored before the loop below sets the writer to string values. For 42 and an analyzer that
  // keeps it as one token, the result is two leaves, the u64 term and then the text term.
  if (typed) leaves.push_back({LogicalLeaf::TermLeaf{writer.term()}});
  std::vector<std::pair<std::size_t, schema::Term>> terms;
  for (PositionedToken& token : tokens_of(analyzer, text)) {
    // One writer serves all tokens: the path was pushed once above, and each set_str must replace
    // the previous value, the typed one included.
    writer.set_str(token.text);
    terms.emplace_back(token.position, writer.term());
  }
  // A text of several tokens on a field without positions fails here, even when a typed leaf was
  // already found.
  std::vector<LogicalLeaf> text_leaves = TESSERA_TRY(token_leaves(std::move(terms), entry));
  for (LogicalLeaf& leaf : text_leaves) leaves.push_back(std::move(leaf));
  return leaves;
}

// Parses the whole text as the field's own type, with no attempt at another: -7 on a u64 field is
// an error. The switch has no default, so a compiler that warns about unhandled enumerators can
// point out a newly added type.
ParseResult<schema::Term> QueryParser::typed_term(schema::Field field, std::string_view text) const {
  switch (schema_.entry_of(field).type()) {
    case schema::Type::U64: {
      const auto v = parse_u64(text);
      if (!v) return std::unexpected(QueryParserError::expected_integer(v.error()));
      return schema::term_from_field_u64(field, *v);
    }
    case schema::Type::I64: {
      const auto v = parse_i64(text);
      if (!v) return std::unexpected(QueryParserError::expected_integer(v.error()));
      return schema::term_from_field_i64(field, *v);
    }
    case schema::Type::F64: {
      const auto v = parse_f64(text);
      if (!v) return std::unexpected(QueryParserError::expected_float(v.error()));
      return schema::term_from_field_f64(field, *v);
    }
    case schema::Type::Date: {
      const auto v = postings::parse_rfc3339(text);
      if (!v) return std::unexpected(QueryParserError::invalid_date());
      return schema::term_from_field_date(field, *v);
    }
    case schema::Type::Facet: {
      const auto facet = schema::Facet::from_text(text);
      if (!facet) return std::unexpected(QueryParserError::malformed_facet(std::string(text)));
      return schema::term_from_field_facet(field, *facet);
    }
    case schema::Type::Bytes: {
      const auto bytes = common::base64_decode(text);
      if (!bytes) return std::unexpected(QueryParserError::expected_base64(bytes.error()));
      return schema::term_from_field_bytes(field, *bytes);
    }
    // Both callers handle these two types before calling, so reaching the abort below means a
    // caller broke that rule.
    case schema::Type::Text:
    case schema::Type::JsonObject: break;
  }
  core::abort_with("typed_term is for fields that are neither text nor json_object");
}

// Converts one end of a range. The text of a bound is read as a literal's would be for the same
// field, except that it must come to a single term.
ParseResult<TermBound> QueryParser::range_bound_to_term(schema::Field field, const InputBound& bound) const {
  // An open end needs no term, so it returns before the field's type or indexing is examined. A
  // bound whose text is * counts as open whatever its kind.
  if (bound.kind == InputBound::Kind::Unbounded || bound.text == "*") return TermBound::unbounded();
  const schema::FieldEntry& entry = schema_.entry_of(field);
  if (!entry.is_indexed()) return std::unexpected(QueryParserError::field_not_indexed(entry.name));
  schema::Term term;
  switch (entry.type()) {
    case schema::Type::Text: {
      const tokenizer::Analyzer analyzer = TESSERA_TRY(analyzer_of(field));
      std::vector<PositionedToken> tokens = tokens_of(analyzer, bound.text);
      // A bound is compared as one term, so the text must analyze to exactly one token; a text
      // that yields none is refused as well.
      if (tokens.size() != 1) {
        return std::unexpected(QueryParserError::unsupported_query(
            "Range query boundary cannot have multiple tokens: " + core::quoted(bound.text) + "."));
      }
      term = schema::term_from_field_text(field, tokens[0].text);
      break;
    }
    case schema::Type::JsonObject:
      return std::unexpected(QueryParserError::unsupported_query("Range query are not supported on json field."));
    // Text and json_object are dealt with above, which keeps typed_term() within the types it
    // accepts.
    default: term = TESSERA_TRY(typed_term(field, bound.text)); break;
  }
  // Unbounded returned at the top, so a kind other than Inclusive here excludes the term itself.
  return bound.kind == InputBound::Kind::Inclusive ? TermBound::included(std::move(term))
                                                    : TermBound::excluded(std::move(term));
}

}  // namespace tessera::query
