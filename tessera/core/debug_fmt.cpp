/*
 * Turns any bytes into double-quoted text with no raw control characters. One pass over the input
 * copies readable characters as they are and swaps the rest for escapes; the string-returning form
 * wraps the appending one.
 */
#include "tessera/core/debug_fmt.h"

#include "tessera/core/utf8.h"

namespace tessera::core {

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
      ++i;
      continue;
    }
    const DecodedChar d = decode_utf8(text, i);
    if (!d.valid()) {
      // Only one byte is consumed, so decoding resumes at the very next byte: 0xFF followed by the
      // letter a prints as \xFFa and the letter is kept.
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", c);
      ++i;
      continue;
    }
    if (d.code_point >= 0x80 && d.code_point <= 0x9F) {  // the C1 controls
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", d.code_point);
      i += d.length;
      continue;
    }
    out.append(text.substr(i, d.length));
    i += d.length;
  }
  out += '"';
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

}  // namespace tessera::core
