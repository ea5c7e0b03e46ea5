#include "tessera/tokenizer/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "tessera/json/utf8.h"

namespace tessera::tokenizer::unicode {
namespace {

bool icu_is_alphanumeric(char32_t c) noexcept {
  if (u_isUAlphabetic(static_cast<UChar32>(c))) return true;
  const std::int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void append_utf8(char32_t c, std::string& out) {
  char buf[4];
  std::int32_t len = 0;
  UBool bad = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, static_cast<UChar32>(c), bad);
  if (!bad) out.append(buf, static_cast<std::size_t>(len));
}

// The full lower-case mapping of one character through ICU, in UTF-8. Lowering a
// single character leaves the context rules (final sigma) nothing to act on; the
// root locale keeps the language rules (Turkish, Lithuanian) out.
void icu_append_lowercase(char32_t c, std::string& out) {
  UChar src[2];
  std::int32_t src_len = 0;
  UBool bad = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(c), bad);
  UChar dst[16];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t dst_len = bad ? 0 : u_strToLower(dst, 16, src, src_len, "", &status);
  if (bad || U_FAILURE(status) || dst_len > 16) {
    append_utf8(c, out);
    return;
  }
  for (std::int32_t i = 0; i < dst_len;) {
    UChar32 cp;
    U16_NEXT(dst, i, dst_len, cp);
    append_utf8(static_cast<char32_t>(cp), out);
  }
}

// One entry per character of the Basic Multilingual Plane: bit 15 says whether it
// is alphanumeric; the low 15 bits index its lower-case form in `lower` (0: the
// character lowers to itself).
struct BmpTable {
  std::vector<std::uint16_t> entry;
  std::vector<std::string> lower;  // lower[0] unused
};

constexpr std::uint16_t kAlnumBit = 0x8000;

const BmpTable& bmp_table() {
  static const BmpTable* table = [] {
    auto t = std::make_unique<BmpTable>();
    t->entry.assign(0x10000, 0);
    t->lower.emplace_back();
    for (char32_t c = 0; c < 0x10000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates never reach here
      std::uint16_t e = icu_is_alphanumeric(c) ? kAlnumBit : 0;
      if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED)) {
        std::string lowered;
        icu_append_lowercase(c, lowered);
        e |= static_cast<std::uint16_t>(t->lower.size());
        t->lower.push_back(std::move(lowered));
      }
      t->entry[c] = e;
    }
    return t.release();  // lives for the whole process
  }();
  return *table;
}

}  // namespace

bool is_alphanumeric(char32_t c) noexcept {
  if (c < 0x80) return is_ascii_alphanumeric(static_cast<unsigned char>(c));
  if (c < 0x10000) return (bmp_table().entry[c] & kAlnumBit) != 0;
  return icu_is_alphanumeric(c);
}

bool is_alphabetic(char32_t c) noexcept {
  if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

void append_lowercase(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c | 0x20 : c));
    return;
  }
  if (c < 0x10000) {
    const std::uint16_t index = bmp_table().entry[c] & ~kAlnumBit;
    if (index == 0)
      append_utf8(c, out);
    else
      out += bmp_table().lower[index];
    return;
  }
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED))
    icu_append_lowercase(c, out);
  else
    append_utf8(c, out);
}

void append_lowercase(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b | 0x20 : b));
      ++i;
      continue;
    }
    const json::DecodedChar d = json::decode_utf8(text, i);
    const auto c = static_cast<char32_t>(d.code_point);
    // Malformed bytes, and characters that lower to themselves, are copied as they are.
    if (d.code_point < 0 || (c < 0x10000 && (bmp_table().entry[c] & ~kAlnumBit) == 0))
      out.append(text.data() + i, d.length);
    else
      append_lowercase(c, out);
    i += d.length;
  }
}

}  // namespace tessera::tokenizer::unicode
