// The character classes of the query language, on code points.
//
//   whitespace   the Unicode White_Space property (listed below)
//   letter       A-Z, a-z, and non-ASCII characters with the Alphabetic property
//   field char   letters, 0-9, "_", "-", and non-ASCII Nd, Nl and No characters
//   word start   anything but whitespace and  " ( ) - : [ ] ^ ` { }
//   word char    the same, but "-" and "`" are allowed
//
// So a word may begin with a digit, "*", "+", "<", ">" or "." and may hold "-"
// after its first character, but never ":"; U+200B (zero-width space) is no
// whitespace and belongs to words.
#pragma once

#include "tessera/tokenizer/unicode.h"

namespace tessera::query_grammar {

constexpr bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

inline bool is_letter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return c <= 0x10FFFF && tokenizer::unicode::is_alphabetic(c);
}

inline bool is_field_char(char32_t c) {
  if (c < 0x80) return is_letter(c) || is_ascii_digit(c) || c == '_' || c == '-';
  return c <= 0x10FFFF && tokenizer::unicode::is_alphanumeric(c);
}

constexpr bool is_word_char(char32_t c) {
  if (c > 0x10FFFF || is_whitespace(c)) return false;
  switch (c) {
    case '"': case '(': case ')': case ':': case '[': case ']': case '^': case '{': case '}':
      return false;
    default:
      return true;
  }
}

constexpr bool is_word_start(char32_t c) { return c != '-' && c != '`' && is_word_char(c); }

}  // namespace tessera::query_grammar
