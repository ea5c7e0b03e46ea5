// The failures of the query parser (query_parser.h), each with its fixed display
// text. Names inside the texts are quoted: in double quotes, with backslash
// escapes.
//
//   SyntaxError            Syntax Error
//   UnsupportedQuery       Unsupported query: <text>
//   FieldNotFound          Field does not exists: '"<field>"'
//   ExpectedInteger        Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'
//   ExpectedBase64         Expected base64: 'InvalidByte(1, 42)'
//   ExpectedFloat          Expected a valid float: 'ParseFloatError { kind: Invalid }'
//   OnlyExcludingClauses   Invalid query: Only excluding terms given
//   NoDefaultField         No default field declared and no field specified in query
//   FieldNotIndexed        The field '"<field>"' is not declared as indexed
//   PositionsNotIndexed    The field '"<field>"' does not have positions indexed
//   TokenizerNotFound      The tokenizer '"<tokenizer>"' for the field '"<field>"' is unknown
//   InvalidDate            The date field has an invalid format
//   MalformedFacet         The facet field is malformed: Failed to parse the facet string: '<text>'
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "tessera/common/base64.h"

namespace tessera::query {

// Why a text is no integer of the type asked for.
struct ParseIntError {
  enum class Kind : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow };
  Kind kind;

  // "ParseIntError { kind: InvalidDigit }"
  std::string debug() const;
  friend bool operator==(const ParseIntError&, const ParseIntError&) = default;
};

// Why a text is no floating-point number.
struct ParseFloatError {
  enum class Kind : std::uint8_t { Empty, Invalid };
  Kind kind;

  // "ParseFloatError { kind: Invalid }"
  std::string debug() const;
  friend bool operator==(const ParseFloatError&, const ParseFloatError&) = default;
};

// An optional "+" and one or more ASCII digits, at most 2^64 - 1.
std::expected<std::uint64_t, ParseIntError> parse_u64(std::string_view text);
// An optional "+" or "-" and one or more ASCII digits, within the i64 range.
std::expected<std::int64_t, ParseIntError> parse_i64(std::string_view text);
// An optional sign, then digits with an optional fraction and exponent ("1",
// "1.", ".5", "2e-3"), or inf, infinity or nan in any letter case. Values too
// large become infinite, too small zero, as the nearest double.
std::expected<double, ParseFloatError> parse_f64(std::string_view text);

class QueryParserError {
 public:
  enum class Kind : std::uint8_t {
    SyntaxError,
    UnsupportedQuery,
    FieldNotFound,
    ExpectedInteger,
    ExpectedBase64,
    ExpectedFloat,
    OnlyExcludingClauses,
    NoDefaultField,
    FieldNotIndexed,
    PositionsNotIndexed,
    TokenizerNotFound,
    InvalidDate,
    MalformedFacet,
  };

  static QueryParserError syntax_error() { return QueryParserError(Kind::SyntaxError); }
  static QueryParserError unsupported_query(std::string text) { return {Kind::UnsupportedQuery, std::move(text)}; }
  static QueryParserError field_not_found(std::string field) { return {Kind::FieldNotFound, std::move(field)}; }
  static QueryParserError expected_integer(ParseIntError e);
  static QueryParserError expected_base64(common::Base64Error e);
  static QueryParserError expected_float(ParseFloatError e);
  static QueryParserError only_excluding_clauses() { return QueryParserError(Kind::OnlyExcludingClauses); }
  static QueryParserError no_default_field() { return QueryParserError(Kind::NoDefaultField); }
  static QueryParserError field_not_indexed(std::string field) { return {Kind::FieldNotIndexed, std::move(field)}; }
  static QueryParserError positions_not_indexed(std::string field) {
    return {Kind::PositionsNotIndexed, std::move(field)};
  }
  static QueryParserError tokenizer_not_found(std::string tokenizer, std::string field) {
    QueryParserError e(Kind::TokenizerNotFound, std::move(tokenizer));
    e.field_ = std::move(field);
    return e;
  }
  static QueryParserError invalid_date() { return QueryParserError(Kind::InvalidDate); }
  static QueryParserError malformed_facet(std::string text) { return {Kind::MalformedFacet, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The display text of the table above.
  std::string message() const;

  friend bool operator==(const QueryParserError&, const QueryParserError&) = default;

 private:
  explicit QueryParserError(Kind kind) : kind_(kind) {}
  QueryParserError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;   // the carried text, field name or tokenizer name
  std::string field_;  // TokenizerNotFound: the field
  std::variant<std::monostate, ParseIntError, ParseFloatError, common::Base64Error> failure_;
};

}  // namespace tessera::query
