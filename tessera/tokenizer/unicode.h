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

// Decodes the character starting at byte `i` of `text` (i < text.size()): its code
// point and byte length. A malformed sequence yields a negative code point and the
// length of its maximal valid prefix (at least 1), as the Unicode standard
// recommends for replacing ill-formed sequences.
struct Decoded {
  std::int32_t code_point;
  std::size_t length;
};
inline Decoded decode_utf8(std::string_view text, std::size_t i) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + i;
  const std::size_t left = text.size() - i;
  const unsigned b0 = s[0];
  if (b0 < 0x80) return {static_cast<std::int32_t>(b0), 1};
  auto cont = [&](std::size_t k) { return k < left && (s[k] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return {-1, 1};
    return {static_cast<std::int32_t>(((b0 & 0x1F) << 6) | (s[1] & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // The second byte's range excludes overlong forms (E0) and surrogates (ED).
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    if (left < 2 || s[1] < lo || s[1] > hi) return {-1, 1};
    if (!cont(2)) return {-1, 2};
    return {static_cast<std::int32_t>(((b0 & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F)), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (left < 2 || s[1] < lo || s[1] > hi) return {-1, 1};
    if (!cont(2)) return {-1, 2};
    if (!cont(3)) return {-1, 3};
    return {static_cast<std::int32_t>(((b0 & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) |
                                      (s[3] & 0x3F)),
            4};
  }
  return {-1, 1};
}

// Appends the full lower-case mapping of `c` (one character may give several),
// without language- or context-dependent rules: capital sigma always gives the
// non-final small sigma.
void append_lowercase(char32_t c, std::string& out);

// Appends `text` lower-cased character by character; malformed bytes are copied.
void append_lowercase(std::string_view text, std::string& out);

}  // namespace tessera::tokenizer::unicode
