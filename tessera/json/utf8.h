// UTF-8 helpers built on core::decode_utf8: encoding, whole-text checks and
// repair, and the conversions between UTF-8 and UTF-16LE, for texts that cross
// into UTF-16 layouts (file names in the change-journal records).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessera/core/utf8.h"

namespace tessera::json {

// Appends the UTF-8 encoding of code point `cp` (at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t cp);

// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

// The text with every ill-formed sequence replaced by U+FFFD: each maximal prefix
// of a sequence that could still have been well-formed, and each other stray
// byte, becomes one replacement character.
std::string replace_invalid_utf8(std::string_view text);

// Appends the UTF-16LE code units of `text` to `out`, two bytes each; every
// ill-formed sequence becomes U+FFFD, as replace_invalid_utf8 decides them.
void append_utf16le(std::string& out, std::string_view text);

// The UTF-8 form of the UTF-16LE code units in `bytes` (an odd last byte is
// ignored); every unpaired surrogate becomes U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);

}  // namespace tessera::json
