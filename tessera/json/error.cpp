#include "tessera/json/error.h"

#include <fmt/format.h>

#include "tessera/json/utf8.h"

namespace tessera::json {

std::string Error::to_string() const {
  if (pos_.line == 0) return message_;
  return fmt::format("{} at line {} column {}", message_, pos_.line, pos_.column);
}

std::string Error::debug_string() const {
  return fmt::format("Error({}, line: {}, column: {})", debug_quote(message_), pos_.line, pos_.column);
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const DecodedChar d = decode_utf8(text, i);
      if (!d.valid()) {
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        ++i;
      } else {
        out.append(text.substr(i, d.length));
        i += d.length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
        else
          out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

Error invalid_type(std::string_view found, std::string_view expected, Pos pos) {
  return Error(Category::Data, fmt::format("invalid type: {}, expected {}", found, expected), pos);
}

Error invalid_value(std::string_view found, std::string_view expected, Pos pos) {
  return Error(Category::Data, fmt::format("invalid value: {}, expected {}", found, expected), pos);
}

Error invalid_length(std::uint64_t length, std::string_view expected, Pos pos) {
  return Error(Category::Data, fmt::format("invalid length {}, expected {}", length, expected), pos);
}

Error missing_field(std::string_view field, Pos pos) {
  return Error(Category::Data, fmt::format("missing field `{}`", field), pos);
}

Error duplicate_field(std::string_view field, Pos pos) {
  return Error(Category::Data, fmt::format("duplicate field `{}`", field), pos);
}

Error unknown_variant(std::string_view variant, const std::string_view* names, std::size_t count, Pos pos) {
  std::string message = fmt::format("unknown variant `{}`, ", variant);
  if (count == 0) {
    message += "there are no variants";
  } else if (count == 1) {
    message += fmt::format("expected `{}`", names[0]);
  } else if (count == 2) {
    message += fmt::format("expected `{}` or `{}`", names[0], names[1]);
  } else {
    message += "expected one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) message += ", ";
      message += fmt::format("`{}`", names[i]);
    }
  }
  return Error(Category::Data, std::move(message), pos);
}

Error custom(std::string message, Pos pos) { return Error(Category::Data, std::move(message), pos); }

}  // namespace tessera::json
