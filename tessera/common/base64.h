// Base64 encoding and decoding with the standard alphabet of RFC 4648 (A-Z a-z 0-9 + /),
// padded with "=" to a multiple of four characters.
//
//   "aGk="  -> "hi"        ""     -> ""
//   "aGk"   -> InvalidLength          (three characters: the padding is missing)
//   "a*k="  -> InvalidByte(1, 42)     (the offset and value of the first bad byte)
//   "aGl="  -> InvalidLastSymbol(2, 108)
//
// Checks, in this order: every byte is of the alphabet, or "=" in the last two
// places of the text and followed only by "="; the length is a multiple of four;
// the bits that the last symbol carries beyond the last byte are zero (so every
// byte string has one encoding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::common {

struct Base64Error {
  enum class Kind : std::uint8_t { InvalidByte, InvalidLength, InvalidLastSymbol };

  Kind kind;
  std::size_t offset = 0;  // InvalidByte, InvalidLastSymbol
  std::uint8_t byte = 0;   // InvalidByte, InvalidLastSymbol

  // "InvalidByte(1, 42)", "InvalidLength", "InvalidLastSymbol(2, 108)".
  std::string message() const;

  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

// The padded encoding of `bytes`: "hi" -> "aGk=".
std::string base64_encode(std::span<const std::uint8_t> bytes);

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

}  // namespace tessera::common
