// The JSON kit's error: a message and the line and column at which the reader
// stood, in the forms the engine's files quote.
//
//   to_string():     "missing field `crc` at line 1 column 12"
//   debug():         Error("missing field `crc`", line: 1, column: 12)
//
// Line 0 means "no position" (an error built outside a parse); both forms then
// show the message alone / with line 0 and column 0.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessera::json {

// A place in the text: line counted from 1, column = the byte count from the start
// of the line up to and including the byte concerned. Line 0: no place.
struct Pos {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(Pos, Pos) = default;
};

enum class Category : std::uint8_t {
  Syntax,  // not well-formed JSON (or nested too deep)
  Eof,     // the text ends before the value does
  Data,    // well-formed JSON that is not the expected record
};

class Error {
 public:
  Error(Category category, std::string message, Pos pos = {})
      : category_(category), message_(std::move(message)), pos_(pos) {}

  Category category() const noexcept { return category_; }
  bool is_eof() const noexcept { return category_ == Category::Eof; }
  const std::string& message() const noexcept { return message_; }
  std::uint32_t line() const noexcept { return pos_.line; }
  std::uint32_t column() const noexcept { return pos_.column; }
  Pos pos() const noexcept { return pos_; }

  // The message followed by " at line L column C" when there is a place.
  std::string to_string() const;
  // Error("<message, quoted and escaped>", line: L, column: C)
  std::string debug() const;

 private:
  Category category_;
  std::string message_;
  Pos pos_;
};

template <typename T>
using Result = std::expected<T, Error>;

// The forms of data errors, shared by every record reader so that the texts stay
// in one place. `found` is a description such as "integer `300`" (see
// describe() in decode.h); `expected` says what was wanted ("u8", "a string",
// "struct Footer").
Error invalid_type(std::string_view found, std::string_view expected, Pos pos);
Error invalid_value(std::string_view found, std::string_view expected, Pos pos);
Error invalid_length(std::uint64_t length, std::string_view expected, Pos pos);
Error missing_field(std::string_view field, Pos pos);
Error duplicate_field(std::string_view field, Pos pos);
// "unknown variant `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`";
// "unknown variant `x`, there are no variants" when `names` is empty.
Error unknown_variant(std::string_view variant, const std::string_view* names, std::size_t count, Pos pos);
// Any other data error, with its own message.
Error custom(std::string message, Pos pos);

}  // namespace tessera::json
