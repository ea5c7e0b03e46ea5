/*
 * Converts numeric literals and renders parser failures as text. Both integer parsers share one
 * overflow-checked accumulator, while parse_f64 checks the syntax itself, leaves the conversion to
 * std::from_chars and then settles values outside the double range. The parsers return small error
 * structs; the expected_ factories store these in a QueryParserError under the matching kind, and
 * message reads them back by that kind.
 */
#include "tessera/query/query_parser_error.h"

#include <charconv>
#include <limits>

#include "tessera/core/debug_fmt.h"

namespace tessera::query {

namespace {

std::string_view int_kind_name(ParseIntError::Kind kind) {
  switch (kind) {
    case ParseIntError::Kind::Empty: return "Empty";
    case ParseIntError::Kind::InvalidDigit: return "InvalidDigit";
    case ParseIntError::Kind::PosOverflow: return "PosOverflow";
    case ParseIntError::Kind::NegOverflow: return "NegOverflow";
  }
  return "InvalidDigit";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits after an optional sign, accumulated towards the sign so that the most
// negative value is reachable.
template <typename T>
std::expected<T, ParseIntError> parse_integer(std::string_view text, bool minus_allowed) {
  using K = ParseIntError::Kind;
  if (text.empty()) return std::unexpected(ParseIntError{K::Empty});
  bool negative = false;
  // A minus that is not allowed stays in the text and fails as a digit, so "-5" read as u64 gives
  // InvalidDigit, not NegOverflow.
  if (text[0] == '+' || (minus_allowed && text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
    // A sign alone is InvalidDigit; Empty is kept for a text with no characters at all.
    if (text.empty()) return std::unexpected(ParseIntError{K::InvalidDigit});
  }
  T value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::unexpected(ParseIntError{K::InvalidDigit});
    const T digit = static_cast<T>(c - '0');
    if (negative) {
      // The test runs before the multiplication because signed overflow is undefined. For i64 with
      // value -922337203685477580, digit 8 gives the limit -922337203685477580 and passes,
      // reaching the minimum; digit 9 gives -922337203685477579, which value is below, so it
      // overflows.
      if (value < (std::numeric_limits<T>::min() + digit) / 10) return std::unexpected(ParseIntError{K::NegOverflow});
      value = value * 10 - digit;
    } else {
      // The mirror of the negative case: for i64 at 922337203685477580, digit 7 still fits and
      // digit 8 is refused.
      if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::unexpected(ParseIntError{K::PosOverflow});
      value = value * 10 + digit;
    }
  }
  return value;
}

// Setting bit 0x20 lowers an ASCII capital and leaves a small letter as it is. This is exact only
// while lower consists of small ASCII letters; digits or punctuation there could match other
// characters.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::string ParseIntError::debug() const { return "ParseIntError { kind: " + std::string(int_kind_name(kind)) + " }"; }

std::string ParseFloatError::debug() const {
  return std::string("ParseFloatError { kind: ") + (kind == Kind::Empty ? "Empty" : "Invalid") + " }";
}

std::expected<std::uint64_t, ParseIntError> parse_u64(std::string_view text) {
  return parse_integer<std::uint64_t>(text, false);
}

std::expected<std::int64_t, ParseIntError> parse_i64(std::string_view text) {
  return parse_integer<std::int64_t>(text, true);
}

std::expected<double, ParseFloatError> parse_f64(std::string_view text) {
  using K = ParseFloatError::Kind;
  if (text.empty()) return std::unexpected(ParseFloatError{K::Empty});
  const bool negative = text[0] == '-';
  std::string_view body = text;
  // The sign is taken off here and put back at the end, since std::from_chars accepts no leading
  // plus.
  if (text[0] == '+' || text[0] == '-') body.remove_prefix(1);
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // The sign of a nan is dropped, so "-nan" and "nan" give the same value.
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [ "." digits ] | "." digits, then optionally e [sign] digits.
  std::size_t i = 0;
  std::size_t int_start = i;
  while (i < body.size() && is_digit(body[i])) ++i;
  const std::string_view integer = body.substr(int_start, i - int_start);
  std::string_view fraction;
  if (i < body.size() && body[i] == '.') {
    const std::size_t frac_start = ++i;
    while (i < body.size() && is_digit(body[i])) ++i;
    fraction = body.substr(frac_start, i - frac_start);
  }
  // One side of the point may be empty, as in "1." or ".5", but not both: "", "." and "e5" after
  // the sign are all refused here.
  if (integer.empty() && fraction.empty()) return std::unexpected(ParseFloatError{K::Invalid});
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
    const std::size_t exp_start = i;
    while (i < body.size() && is_digit(body[i])) {
      // Further digits are read but no longer added once the exponent reaches 1'000'000'000. The
      // largest value it can take is 9'999'999'999, so a very long exponent cannot overflow the
      // int64.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    if (i == exp_start) return std::unexpected(ParseFloatError{K::Invalid});
    if (exp_negative) exponent = -exponent;
  }
  // The whole text must be used up: "1.5x" stops at the x and is invalid.
  if (i != body.size()) return std::unexpected(ParseFloatError{K::Invalid});
  double value = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the doubles: infinite when the number's leading digit stands at or
    // above the units, zero when below.
    const std::size_t int_zeros = integer.find_first_not_of('0');
    std::int64_t order;
    if (int_zeros != std::string_view::npos) {
      // For "1e400" this is 1 - 0 - 1 + 400 = 400, hence infinity; for "1e-400" it is -400, hence
      // zero.
      order = static_cast<std::int64_t>(integer.size() - int_zeros) - 1 + exponent;
    } else {
      const std::size_t frac_zeros = fraction.find_first_not_of('0');
      // For "0.001e-400" two zeros follow the point, so the order is -1 - 2 - 400 = -403 and the
      // value is zero. A number made of zeros alone gets -1 and stays zero whatever its exponent.
      order = frac_zeros == std::string_view::npos ? -1 : -1 - static_cast<std::int64_t>(frac_zeros) + exponent;
    }
    value = order >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::unexpected(ParseFloatError{K::Invalid});
  }
  // Negating last also covers the edge values: "-0" gives negative zero and "-1e400" negative
  // infinity.
  return negative ? -value : value;
}

QueryParserError QueryParserError::expected_integer(ParseIntError e) {
  QueryParserError error(Kind::ExpectedInteger);
  error.failure_ = e;
  return error;
}

QueryParserError QueryParserError::expected_base64(common::Base64Error e) {
  QueryParserError error(Kind::ExpectedBase64);
  error.failure_ = e;
  return error;
}

QueryParserError QueryParserError::expected_float(ParseFloatError e) {
  QueryParserError error(Kind::ExpectedFloat);
  error.failure_ = e;
  return error;
}

// The std::get calls throw if failure_ holds another type than the kind implies, so a kind with a
// nested error must be built through its own factory, which sets both together.
std::string QueryParserError::message() const {
  switch (kind_) {
    case Kind::SyntaxError: return "Syntax Error";
    case Kind::UnsupportedQuery: return "Unsupported query: " + text_;
    case Kind::FieldNotFound: return "Field does not exists: '" + core::quoted(text_) + "'";
    case Kind::ExpectedInteger:
      return "Expected a valid integer: '" + std::get<ParseIntError>(failure_).debug() + "'";
    case Kind::ExpectedBase64: return "Expected base64: '" + std::get<common::Base64Error>(failure_).message() + "'";
    case Kind::ExpectedFloat: return "Expected a valid float: '" + std::get<ParseFloatError>(failure_).debug() + "'";
    case Kind::OnlyExcludingClauses: return "Invalid query: Only excluding terms given";
    case Kind::NoDefaultField: return "No default field declared and no field specified in query";
    case Kind::FieldNotIndexed: return "The field '" + core::quoted(text_) + "' is not declared as indexed";
    case Kind::PositionsNotIndexed: return "The field '" + core::quoted(text_) + "' does not have positions indexed";
    case Kind::TokenizerNotFound:
      return "The tokenizer '" + core::quoted(text_) + "' for the field '" + core::quoted(field_) + "' is unknown";
    case Kind::InvalidDate: return "The date field has an invalid format";
    case Kind::MalformedFacet:
      return "The facet field is malformed: Failed to parse the facet string: '" + text_ + "'";
  }
  return "Syntax Error";
}

}  // namespace tessera::query
