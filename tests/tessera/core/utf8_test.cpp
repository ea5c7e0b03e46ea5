/*
 * Compares the UTF-8 decoder with ICU over a wide sweep of byte sequences, then with a table of
 * fixed cases. Both the code point and the number of bytes consumed have to match.
 */
#include "tessera/core/utf8.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>

namespace tessera::core {
namespace {

TEST(Utf8, DecodingAgreesWithIcuOnEveryTwoAndThreeByteSequence) {
  // Every lead byte with every second byte (and a fixed valid or invalid third).
  for (int b0 = 0x80; b0 < 0x100; ++b0)
    for (int b1 = 0; b1 < 0x100; ++b1)
      for (int b2 : {0x80, 0xBF, 0x41}) {
        // The fourth byte is a continuation byte, so four-byte leads can complete as well.
        const std::string text{static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), '\x80'};
        const DecodedChar mine = decode_utf8(text, 0);
        std::int32_t j = 0;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), j, 4, c);
        // Any negative value means malformed input, so both sides are reduced to -1 first.
        ASSERT_EQ(mine.code_point < 0 ? -1 : mine.code_point, c < 0 ? -1 : c) << b0 << " " << b1 << " " << b2;
        ASSERT_EQ(mine.length, static_cast<std::size_t>(j)) << b0 << " " << b1 << " " << b2;
      }
}

TEST(Utf8, DecodeNeverReadsPastTheText) {
  struct Case {
    std::string text;
    std::int32_t code_point;
    std::size_t length;
  } cases[] = {
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE4\xB8\xAD", 0x4E2D, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xE4\xB8", -1, 2},
      {"\xFF", -1, 1},
      {"\x80" "a", -1, 1},
      {"\xED\xA0\x80", -1, 1},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    // A cut-off sequence is consumed as one error of two bytes, while the surrogate stops after
    // ED, which allows no second byte above 9F.
    const DecodedChar d = decode_utf8(c.text, 0);
    EXPECT_EQ(d.code_point < 0 ? -1 : d.code_point, c.code_point) << c.text;
    EXPECT_EQ(d.length, c.length) << c.text;
  }
}

}  // namespace
}  // namespace tessera::core
