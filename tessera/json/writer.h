// Writing JSON text, compact or pretty.
//
// Compact: no white space at all. Pretty: every member and element on a line of
// its own, indented two spaces per level, ": " after a key, the closing bracket on
// a line of its own at the opening line's indentation; empty containers are "[]"
// and "{}"; no line break after the last bracket.
//
// Strings: `"` and `\` are escaped, \b \f \n \r \t have their short escapes, the
// other bytes below 0x20 become \u00xx (lower-case hex); everything else, non-ASCII
// included, is written as it is. Ill-formed UTF-8 is written as U+FFFD (as
// replace_invalid_utf8 does), so the text always reads back; callers whose texts
// come from outside and must not change check with is_valid_utf8() first.
//
// Doubles are written in the shortest form that reads back to the same value, with
// a ".0" on integral values and an exponent outside [1e-5, 1e16): 1.0, 0.1, 1e16,
// 1.5e-7. NaN and the infinities have no JSON form and are written as null.
//
//   Writer w(Style::Pretty);
//   w.begin_object();
//   w.key("opstamp"); w.u64(7);
//   w.key("segments"); w.begin_array(); w.end_array();
//   w.end_object();
//   std::string text = w.take();   // "{\n  \"opstamp\": 7,\n  \"segments\": []\n}"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/json/value.h"

namespace tessera::json {

enum class Style : std::uint8_t { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Inside an object: the key of the next value.
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void f64(double d);
  void string(std::string_view s);
  void value(const Value& v);

  // Room for `bytes` of output, when the caller knows about how much is coming.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  const std::string& str() const noexcept { return out_; }
  std::string take() { return std::move(out_); }
  // Whether a key or string given so far was ill-formed UTF-8 (and so written changed).
  bool replaced_ill_formed_utf8() const noexcept { return replaced_; }

 private:
  struct Level {
    bool object;
    bool has_value = false;
  };
  void before_value();
  void newline_indent();

  Style style_;
  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;
  bool replaced_ = false;
};

// The text of a value.
std::string to_string(const Value& v, Style style = Style::Compact);

// Appends `s` as a JSON string (quotes included); false when `s` was ill-formed UTF-8
// and was written with replacement characters.
bool append_quoted(std::string& out, std::string_view s);

// Appends the shortest round-trip form of a finite double, as described above.
void append_f64(std::string& out, double d);

}  // namespace tessera::json
