#include "tessera/tokenizer/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "tessera/core/utf8.h"
#include "tessera/json/utf8.h"

namespace tessera::tokenizer::unicode {
namespace {

void append_utf8(char32_t c, std::string& out) {
  char buf[4];
  std::int32_t len = 0;
  UBool bad = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, static_cast<UChar32>(c), bad);
  if (!bad) out.append(buf, static_cast<std::size_t>(len));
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

// Whether the character of UTF-8 text at byte i, not ASCII, is alphanumeric; its
// length in `length` (malformed bytes: their length, never alphanumeric).
inline bool non_ascii_alphanumeric(const BmpTable& table, std::string_view text, std::size_t i,
                                   std::size_t& length) noexcept {
  const core::DecodedChar d = core::decode_utf8(text, i);
  length = d.length;
  if (d.code_point < 0) return false;
  const auto c = static_cast<char32_t>(d.code_point);
  return c < 0x10000 ? (table.entry[c] & kAlnumBit) != 0 : icu_is_alphanumeric(c);
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// The eight ASCII bytes of `w` (every high bit clear) lowered: a byte gets 0x20
// added when it lies in 'A'..'Z'. Adding 0x80 - 'A' sets a byte's high bit from
// 'A' upwards, adding 0x80 - 'Z' - 1 from past 'Z'; no sum carries into the next
// byte, as every byte is below 0x80.
constexpr std::uint64_t lower_ascii8(std::uint64_t w) noexcept {
  const std::uint64_t from_a = w + kOnes * (0x80 - 'A');
  const std::uint64_t past_z = w + kOnes * (0x80 - 'Z' - 1);
  return w | (((from_a ^ past_z) & kHighBits) >> 2);
}

constexpr char lower_ascii(unsigned char b) noexcept {
  return static_cast<char>(b >= 'A' && b <= 'Z' ? b | 0x20 : b);
}

// Lowers the ASCII bytes at the start of `text` into `out`; the number of them.
std::size_t lower_ascii_prefix(std::string_view text, char* out) noexcept {
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (w & kHighBits) break;
    w = lower_ascii8(w);
    std::memcpy(out + i, &w, 8);
  }
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) break;
    out[i] = lower_ascii(b);
  }
  return i;
}

}  // namespace

bool icu_is_alphanumeric(char32_t c) noexcept {
  if (u_isUAlphabetic(static_cast<UChar32>(c))) return true;
  const std::int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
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
    out.push_back(lower_ascii(static_cast<unsigned char>(c)));
    return;
  }
  if (c < 0x10000) {
    const BmpTable& table = bmp_table();
    const std::uint16_t index = table.entry[c] & ~kAlnumBit;
    if (index == 0)
      append_utf8(c, out);
    else
      out += table.lower[index];
    return;
  }
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED))
    icu_append_lowercase(c, out);
  else
    append_utf8(c, out);
}

void append_lowercase(std::string_view text, std::string& out) {
  const std::size_t base = out.size();
  std::size_t i = 0;
  out.resize_and_overwrite(base + text.size(), [&](char* p, std::size_t) {
    i = lower_ascii_prefix(text, p + base);
    return base + i;
  });
  if (i == text.size()) return;
  const BmpTable& table = bmp_table();
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(lower_ascii(b));
      ++i;
      continue;
    }
    const core::DecodedChar d = core::decode_utf8(text, i);
    const auto c = static_cast<char32_t>(d.code_point);
    // Malformed bytes, and characters that lower to themselves, are copied as they are.
    if (d.code_point < 0 || (c < 0x10000 && (table.entry[c] & ~kAlnumBit) == 0))
      out.append(text.data() + i, d.length);
    else if (c < 0x10000)
      out += table.lower[table.entry[c] & ~kAlnumBit];
    else
      append_lowercase(c, out);
    i += d.length;
  }
}

std::size_t skip_non_alphanumeric(std::string_view text, std::size_t i) noexcept {
  const BmpTable& table = bmp_table();
  const std::size_t n = text.size();
  while (i < n) {
    const std::uint8_t k = kByteClass[static_cast<unsigned char>(text[i])];
    if (k == 1) return i;
    if (k == 0) {
      ++i;
      continue;
    }
    std::size_t length;
    if (non_ascii_alphanumeric(table, text, i, length)) return i;
    i += length;
  }
  return n;
}

std::size_t alphanumeric_run_end(std::string_view text, std::size_t i) noexcept {
  const BmpTable& table = bmp_table();
  const std::size_t n = text.size();
  while (i < n) {
    const std::uint8_t k = kByteClass[static_cast<unsigned char>(text[i])];
    if (k == 1) {
      ++i;
      continue;
    }
    if (k == 0) return i;
    std::size_t length;
    if (!non_ascii_alphanumeric(table, text, i, length)) return i;
    i += length;
  }
  return n;
}

}  // namespace tessera::tokenizer::unicode
