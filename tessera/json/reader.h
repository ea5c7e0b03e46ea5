// Reading JSON text: whole into a Value, or piece by piece with a Cursor.
//
// Strict: the text must be one JSON value (RFC 8259) with nothing but white space
// (space, tab, line feed, carriage return) around it; a byte-order mark is not
// white space. Strings must be UTF-8. Arrays and objects may nest `max_depth`
// deep. Errors carry the place where the reader stood, counted as described in
// error.h, and are of category Syntax or Eof.
//
// Converting a value can fail where its syntax is fine: a number beyond the range
// of a double ("number out of range") and a \u escape of a lone surrogate ("lone
// leading surrogate in hex escape"). A Cursor steps over a value it does not use
// without converting it (skip()), so such a value fails only where it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessera/json/error.h"
#include "tessera/json/value.h"

namespace tessera::json {

struct ReadOptions {
  // Containers open at once that a text may have: `[[1]]` has depth 2. One more
  // is refused with "recursion limit exceeded".
  std::uint32_t max_depth = 128;
};

// The value of the whole text.
Result<Value> parse(std::string_view text, ReadOptions options = {});

// One value from the start of `text` (after optional white space), stopping right
// after it; `consumed` receives the number of bytes it took. What follows is not
// looked at.
Result<Value> parse_prefix(std::string_view text, std::size_t& consumed, ReadOptions options = {});

// A reading position in a JSON text, for readers that decode a record as they
// meet its parts. Every call first steps over white space; the errors are those
// parse() gives at the same place. A Cursor is a small value: a copy is a mark
// to which a reader can come back.
//
//   Cursor in(text);
//   auto more = in.begin_object();                  // at '{'
//   while (more && *more) {
//     in.key(key, key_end);                         // "name" :
//     key == "name" ? in.value() : in.skip();       // the member's value
//     more = in.next_member();                      // , or }
//   }
class Cursor {
 public:
  explicit Cursor(std::string_view text, ReadOptions options = {}) noexcept : s_(text), options_(options) {}

  // The next value, read whole and converted, as parse() reads it.
  Result<Value> value();
  // Steps over the next value, checking only that it is well-formed JSON: numbers
  // are not converted and \u escapes are not paired.
  Result<void> skip();
  // After the last value: only white space may follow ("trailing characters").
  Result<void> finish();

  // The first byte of the next value; "EOF while parsing a value" at the end.
  Result<char> peek();
  // Steps over the next value when it is null.
  Result<bool> take_null();

  // An array, the next value (peek() gave '['): begin_array() steps in and tells
  // whether an element follows; after each element, next_element() steps over
  // "," (true) or "]" (false).
  Result<bool> begin_array();
  Result<bool> next_element();
  // An object, the next value (peek() gave '{'): begin_object() steps in and tells
  // whether a member follows; key() reads the member's key and the ":" after it,
  // leaving the reader at the member's value; after the value, next_member() steps
  // over "," (true) or "}" (false).
  Result<bool> begin_object();
  Result<void> key(std::string& out, Pos& key_end);
  Result<bool> next_member();

  // The place of the last byte consumed (where a value that was just read ends),
  // and of the next byte (where the next value begins).
  Pos here() const noexcept { return Pos{line_, static_cast<std::uint32_t>(i_ - line_start_)}; }
  Pos peek_pos() const noexcept {
    const std::size_t at = i_ < s_.size() ? i_ + 1 : i_;
    return Pos{line_, static_cast<std::uint32_t>(at - line_start_)};
  }
  // The bytes consumed so far.
  std::size_t offset() const noexcept { return i_; }

 private:
  using Status = Result<void>;

  void skip_ws() noexcept;
  Error peek_error(Category c, const char* msg) const { return Error(c, msg, peek_pos()); }
  Error error(Category c, const char* msg) const { return Error(c, msg, here()); }
  Status enter();
  Status read_value(Value& out);
  Status skip_value();
  template <bool Convert>
  Status member_key(std::string& out, Pos& key_end);
  Status ident(std::string_view word);
  Result<std::uint32_t> hex4();
  template <bool Convert>
  Status escape(std::string& out);
  template <bool Convert>
  Status string(std::string& out);
  Status number(Value* out);
  Status float_number(Value& out, std::size_t start);

  std::string_view s_;
  ReadOptions options_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  std::uint32_t depth_ = 0;
};

}  // namespace tessera::json
