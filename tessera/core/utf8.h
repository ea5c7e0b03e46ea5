// UTF-8 decoding: the engine's and the program's one reading of UTF-8 (the
// JSON reader, the tokenizers, the glob compiler, the query grammar, debug and
// error texts).
//
// Well-formed sequences (Unicode 15, table 3-7):
//
//   U+0000..U+007F      00..7F
//   U+0080..U+07FF      C2..DF  80..BF
//   U+0800..U+0FFF      E0      A0..BF  80..BF      (E0 80..9F would be overlong)
//   U+1000..U+CFFF      E1..EC  80..BF  80..BF
//   U+D000..U+D7FF      ED      80..9F  80..BF      (ED A0..BF would be a surrogate)
//   U+E000..U+FFFF      EE..EF  80..BF  80..BF
//   U+10000..U+3FFFF    F0      90..BF  80..BF 80..BF
//   U+40000..U+FFFFF    F1..F3  80..BF  80..BF 80..BF
//   U+100000..U+10FFFF  F4      80..8F  80..BF 80..BF
//
// Any other byte (80..C1, F5..FF as a first byte) begins no sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessera::core {

// One character read from UTF-8 text.
struct DecodedChar {
  // The code point, or a negative value when the bytes are not well-formed.
  std::int32_t code_point;
  // The bytes read: 1 to 4 for a character; for ill-formed bytes the length of
  // the longest prefix that could have begun a well-formed sequence (at least
  // 1), so that each such stretch stands for one U+FFFD, as the Unicode standard
  // recommends.
  std::size_t length;

  bool valid() const noexcept { return code_point >= 0; }
};

// Decodes the character starting at byte `i` of `text` (i < text.size()).
// Inline: the tokenizers call it once per character.
inline DecodedChar decode_utf8(std::string_view text, std::size_t i) noexcept {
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
    // The second byte's range excludes overlong forms (F0) and values above U+10FFFF (F4).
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

}  // namespace tessera::core
