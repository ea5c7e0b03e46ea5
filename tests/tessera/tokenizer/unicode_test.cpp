#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <string>

#include "tessera/tokenizer/unicode.h"

namespace tessera::tokenizer::unicode {
namespace {

std::string utf8(char32_t c) {
  std::string out(4, '\0');
  std::int32_t len = 0;
  UBool bad = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(out.data()), len, 4, static_cast<UChar32>(c), bad);
  EXPECT_FALSE(bad);
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// The reference: ICU's full lower-casing of the one-character string in the root
// locale, and its properties.
std::string reference_lower(char32_t c) {
  UChar src[2];
  std::int32_t n = 0;
  UBool bad = false;
  U16_APPEND(src, n, 2, static_cast<UChar32>(c), bad);
  EXPECT_FALSE(bad);
  UChar dst[16];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t len = u_strToLower(dst, 16, src, n, "", &status);
  std::string out;
  for (std::int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT(dst, i, len, cp);
    out += utf8(static_cast<char32_t>(cp));
  }
  return out;
}

TEST(Unicode, TablesAgreeWithTheCharacterDatabaseEverywhere) {
  int mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::int8_t type = u_charType(static_cast<UChar32>(c));
    const bool alnum = u_isUAlphabetic(static_cast<UChar32>(c)) || type == U_DECIMAL_DIGIT_NUMBER ||
                       type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (is_alphanumeric(c) != alnum) {
      ADD_FAILURE() << "alphanumeric of U+" << std::hex << static_cast<std::uint32_t>(c);
      ++mismatches;
    }
    std::string lowered;
    append_lowercase(c, lowered);
    if (lowered != reference_lower(c)) {
      ADD_FAILURE() << "lower case of U+" << std::hex << static_cast<std::uint32_t>(c);
      ++mismatches;
    }
  }
}

TEST(Unicode, LowercasingHasNoContextRules) {
  std::string out;
  append_lowercase("\xCE\x9F\xCE\xA3 \xCE\xA3", out);  // ΟΣ Σ: both sigmas non-final
  EXPECT_EQ(out, "\xCE\xBF\xCF\x83 \xCF\x83");
  out.clear();
  append_lowercase("I\xC4\xB0", out);  // I İ: no Turkish rule
  EXPECT_EQ(out, "ii\xCC\x87");
  out.clear();
  append_lowercase("A\xFF\xE2\x82", out);  // malformed bytes are copied
  EXPECT_EQ(out, "a\xFF\xE2\x82");
}

TEST(Unicode, DecodingAgreesWithIcuOnEveryTwoAndThreeByteSequence) {
  // Every lead byte with every second byte (and a fixed valid or invalid third).
  for (int b0 = 0x80; b0 < 0x100; ++b0)
    for (int b1 = 0; b1 < 0x100; ++b1)
      for (int b2 : {0x80, 0xBF, 0x41}) {
        const std::string text{static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), '\x80'};
        const Decoded mine = decode_utf8(text, 0);
        std::int32_t j = 0;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), j, 4, c);
        ASSERT_EQ(mine.code_point < 0 ? -1 : mine.code_point, c < 0 ? -1 : c) << b0 << " " << b1 << " " << b2;
        ASSERT_EQ(mine.length, static_cast<std::size_t>(j)) << b0 << " " << b1 << " " << b2;
      }
}

TEST(Unicode, DecodeNeverReadsPastTheText) {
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
    const Decoded d = decode_utf8(c.text, 0);
    EXPECT_EQ(d.code_point < 0 ? -1 : d.code_point, c.code_point) << c.text;
    EXPECT_EQ(d.length, c.length) << c.text;
  }
}

}  // namespace
}  // namespace tessera::tokenizer::unicode
