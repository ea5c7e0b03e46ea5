/*
 * Checks, repairs and converts text between UTF-8 and UTF-16LE. UTF-8 input is taken apart by
 * core::decode_utf8, one sequence at a time, and output is put together by append_utf8 or
 * append_unit. The repairing and converting loops advance by the decoded length for ill-formed
 * input too, so they rely on that length being at least 1 to come to an end.
 */
#include "tessera/json/utf8.h"

#include <cstring>

namespace tessera::json {

bool is_valid_utf8(std::string_view text) noexcept {
  // Texts are mostly ASCII: sixteen bytes at a time are passed over as long
  // as none of them has its high bit set, and only the rest is decoded. A
  // rest of 4 to 15 bytes (most file names are shorter than sixteen bytes) is
  // checked whole by two loads that overlap.
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t left = text.size() - i;
    // A block with a high bit set falls through to decode one character at `i`, after which the
    // wide test is tried again from the new position.
    if (left >= 16) {
      std::uint64_t a, b;
      std::memcpy(&a, text.data() + i, 8);
      std::memcpy(&b, text.data() + i + 8, 8);
      if (((a | b) & kHighBits) == 0) {
        i += 16;
        continue;
      }
    } else if (left >= 8) {
      std::uint64_t a, b;
      std::memcpy(&a, text.data() + i, 8);
      // With 11 bytes left, the loads cover bytes 0 to 7 and 3 to 10 of the rest. Everything
      // before `i` has already passed, so a clear result settles the whole text.
      std::memcpy(&b, text.data() + text.size() - 8, 8);
      if (((a | b) & kHighBits) == 0) return true;
    } else if (left >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, text.data() + i, 4);
      std::memcpy(&b, text.data() + text.size() - 4, 4);
      if (((a | b) & 0x80808080u) == 0) return true;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const core::DecodedChar c = core::decode_utf8(text, i);
    if (!c.valid()) return false;
    i += c.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const core::DecodedChar c = core::decode_utf8(text, i);
    if (c.valid()) {
      out.append(text.substr(i, c.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += c.length;
  }
  return out;
}

// Surrogates are not refused here, so callers must replace them to get well-formed output. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

void append_unit(std::string& out, std::uint32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

void append_utf16le(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    core::DecodedChar c = core::decode_utf8(text, i);
    i += c.length;
    std::uint32_t cp = c.valid() ? static_cast<std::uint32_t>(c.code_point) : 0xFFFD;
    if (cp < 0x10000) {
      append_unit(out, cp);
    } else {
      // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00, stored as 3D D8
      // 00 DE.
      cp -= 0x10000;
      append_unit(out, 0xD800 | (cp >> 10));
      append_unit(out, 0xDC00 | (cp & 0x3FF));
    }
  }
}

std::string utf16le_to_utf8(std::string_view bytes) {
  std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t k) -> std::uint32_t {
    return static_cast<unsigned char>(bytes[2 * k]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * k + 1])) << 8);
  };
  std::string out;
  out.reserve(units);
  for (std::size_t k = 0; k < units; ++k) {
    std::uint32_t u = unit(k);
    // The bound on k + 1 keeps a leading surrogate in the last unit from reading past the end.
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, and the extra ++k steps over the second
    // half.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace tessera::json
