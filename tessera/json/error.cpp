/*
 * Builds the message texts of data errors and renders an error with its place. The text is fixed
 * when the error is made, while line and column stay separate and are added only on rendering, so
 * message() remains free of position.
 */
#include "tessera/json/error.h"

#include <fmt/format.h>

#include "tessera/core/debug_fmt.h"

namespace tessera::json {

std::string Error::to_string() const {
  if (pos_.line == 0) return message_;
  return fmt::format("{} at line {} column {}", message_, pos_.line, pos_.column);
}

std::string Error::debug() const {
  return fmt::format("Error({}, line: {}, column: {})", core::debug_quoted(message_), pos_.line, pos_.column);
}

Error invalid_type(std::string_view found, std::string_view expected, Pos pos) {
  return Error(Category::Data, fmt::format("invalid type: {}, expected {}", found, expected), pos);
}

Error invalid_value(std::string_view found, std::string_view expected, Pos pos) {
  return Error(Category::Data, fmt::format("invalid value: {}, expected {}", found, expected), pos);
}

// The length stands directly after "invalid length" with no colon, unlike the type and value
// forms.
Error invalid_length(std::uint64_t length, std::string_view expected, Pos pos) {
  return Error(Category::Data, fmt::format("invalid length {}, expected {}", length, expected), pos);
}

Error missing_field(std::string_view field, Pos pos) {
  return Error(Category::Data, fmt::format("missing field `{}`", field), pos);
}

Error duplicate_field(std::string_view field, Pos pos) {
  return Error(Category::Data, fmt::format("duplicate field `{}`", field), pos);
}

// `names` must point to at least `count` entries; with a count of 0 it is not read, so null is
// acceptable then.
Error unknown_variant(std::string_view variant, const std::string_view* names, std::size_t count, Pos pos) {
  std::string message = fmt::format("unknown variant `{}`, ", variant);
  if (count == 0) {
    message += "there are no variants";
  } else if (count == 1) {
    message += fmt::format("expected `{}`", names[0]);
  } else if (count == 2) {
    message += fmt::format("expected `{}` or `{}`", names[0], names[1]);
  } else {
    message += "expected one of ";
    for (std::size_t i = 0; i < count; ++i) {
      // The separator precedes each name but the first, so three names read "one of `a`, `b`,
      // `c`".
      if (i) message += ", ";
      message += fmt::format("`{}`", names[i]);
    }
  }
  return Error(Category::Data, std::move(message), pos);
}

Error custom(std::string message, Pos pos) { return Error(Category::Data, std::move(message), pos); }

}  // namespace tessera::json
