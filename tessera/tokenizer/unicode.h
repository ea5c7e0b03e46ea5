// Character data of the built-in tokenizers: which characters make up words and
// how a character is lower-cased. ASCII is answered from tables; other characters
// from the Unicode Character Database (ICU), the Basic Multilingual Plane through a
// table built once per process on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessera::tokenizer::unicode {

// A-Z, a-z, 0-9.
constexpr bool is_ascii_alphanumeric(unsigned char b) noexcept {
  return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
}

// Space, tab, line feed, form feed, carriage return (not the vertical tab).
constexpr bool is_ascii_whitespace(unsigned char b) noexcept {
  return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
}

// Alphabetic, or general category Nd, Nl or No (for ASCII: letters and digits).
bool is_alphanumeric(char32_t c) noexcept;
// The Unicode Alphabetic property (for ASCII: letters).
bool is_alphabetic(char32_t c) noexcept;

// Appends the full lower-case mapping of `c` (one character may give several),
// without language- or context-dependent rules: capital sigma always gives the
// non-final small sigma.
void append_lowercase(char32_t c, std::string& out);

// Appends `text` lower-cased character by character; malformed bytes are copied.
void append_lowercase(std::string_view text, std::string& out);

}  // namespace tessera::tokenizer::unicode
