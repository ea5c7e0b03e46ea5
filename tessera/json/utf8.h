// UTF-8 checks used by the JSON reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessera::json {

// Length (2 to 4) of the well-formed multi-byte sequence starting at text[i], or 0
// when the bytes there are not one (overlong forms, surrogates, values above
// U+10FFFF and truncated sequences are not). text[i] must be 0x80 or above.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) noexcept;

// Appends the UTF-8 encoding of code point `cp` (at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t cp);

// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

// The text with every ill-formed sequence replaced by U+FFFD: each maximal prefix
// of a sequence that could still have been well-formed, and each other stray
// byte, becomes one replacement character.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace tessera::json
