// Character data of the built-in tokenizers: which characters make up words and
// how a character is lower-cased. ASCII is answered from tables; other characters
// from the Unicode Character Database (ICU), the Basic Multilingual Plane through a
// table built from it once per process on first use, the planes beyond by asking
// ICU for each character.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessera::tokenizer::unicode {

// A-Z, a-z, 0-9.
constexpr bool is_ascii_alphanumeric(unsigned char b) noexcept {
  return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
}

// The class of every byte in scans for alphanumeric runs: 1 for an ASCII letter
// or digit, 0 for other ASCII, 2 for the first byte of a multi-byte (or
// malformed) sequence, which only decoding can tell.
inline constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[b] = b >= 0x80 ? 2 : is_ascii_alphanumeric(static_cast<unsigned char>(b)) ? 1 : 0;
  return t;
}();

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
// Runs of ASCII are lowered eight bytes at a time.
void append_lowercase(std::string_view text, std::string& out);

// Runs of alphanumeric characters in UTF-8 text, from byte `i` (at most
// text.size()); malformed bytes are never alphanumeric.
// The offset of the first alphanumeric character at or after i (text.size() when none).
std::size_t skip_non_alphanumeric(std::string_view text, std::size_t i) noexcept;
// The offset just past the run of alphanumeric characters that starts at i.
std::size_t alphanumeric_run_end(std::string_view text, std::size_t i) noexcept;

// The same answers with one ICU call per character, nothing cached: what the
// tables are built from, and the reference they are held to.
bool icu_is_alphanumeric(char32_t c) noexcept;
void icu_append_lowercase(char32_t c, std::string& out);

}  // namespace tessera::tokenizer::unicode
