/*
 * Holds is_alphanumeric and append_lowercase to ICU's answers for every code point except the
 * surrogates, then checks whole strings. ICU works in UTF-16 here and the tested code appends
 * UTF-8, so the helpers convert between the two before comparing.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <string>

#include "tessera/tokenizer/unicode.h"

namespace tessera::tokenizer::unicode {
namespace {

// U8_APPEND advances len by the bytes written, at most four, and the string is then cut to that:
// U+00E9 leaves two.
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
  // A character above U+FFFF needs a surrogate pair, hence two units.
  UChar src[2];
  std::int32_t n = 0;
  UBool bad = false;
  U16_APPEND(src, n, 2, static_cast<UChar32>(c), bad);
  EXPECT_FALSE(bad);
  UChar dst[16];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t len = u_strToLower(dst, 16, src, n, "", &status);
  std::string out;
  // One character may lower to several: U+0130 gives i and U+0307, so the whole result is walked.
  for (std::int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT(dst, i, len, cp);
    out += utf8(static_cast<char32_t>(cp));
  }
  return out;
}

TEST(Unicode, TablesAgreeWithTheCharacterDatabaseEverywhere) {
  int mismatches = 0;
  // Stops after ten mismatches, so a broken table does not flood the output.
  for (char32_t c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
    // Surrogates are not characters and have no UTF-8 form; utf8() would report them as bad.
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
  // Lower-casing with context would end each word in U+03C2, bytes CF 82, instead of CF 83.
  append_lowercase("\xCE\x9F\xCE\xA3 \xCE\xA3", out);  // ΟΣ Σ: both sigmas non-final
  EXPECT_EQ(out, "\xCE\xBF\xCF\x83 \xCF\x83");
  out.clear();
  append_lowercase("I\xC4\xB0", out);  // I İ: no Turkish rule
  EXPECT_EQ(out, "ii\xCC\x87");
  out.clear();
  append_lowercase("A\xFF\xE2\x82", out);  // malformed bytes are copied
  EXPECT_EQ(out, "a\xFF\xE2\x82");
}

}  // namespace
}  // namespace tessera::tokenizer::unicode
