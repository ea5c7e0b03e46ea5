#include "tessera/tokenizer/simple_tokenizer.h"

#include <array>
#include <cstdint>

#include "tessera/json/utf8.h"
#include "tessera/tokenizer/run_token_stream.h"
#include "tessera/tokenizer/unicode.h"

namespace tessera::tokenizer {
namespace {

// 1: ASCII letter or digit; 0: other ASCII; 2: the first byte of a multi-byte
// (or malformed) sequence, to be decoded.
constexpr auto kAsciiClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[b] = b >= 0x80 ? 2 : unicode::is_ascii_alphanumeric(static_cast<unsigned char>(b)) ? 1 : 0;
  return t;
}();

struct Alphanumeric {
  static std::size_t skip_separators(std::string_view text, std::size_t i) {
    const std::size_t n = text.size();
    while (i < n) {
      const std::uint8_t c = kAsciiClass[static_cast<unsigned char>(text[i])];
      if (c == 1) return i;
      if (c == 0) {
        ++i;
        continue;
      }
      const json::DecodedChar d = json::decode_utf8(text, i);
      if (d.code_point >= 0 && unicode::is_alphanumeric(static_cast<char32_t>(d.code_point))) return i;
      i += d.length;  // malformed bytes separate
    }
    return n;
  }
  static std::size_t run_end(std::string_view text, std::size_t i) {
    const std::size_t n = text.size();
    while (i < n) {
      const std::uint8_t c = kAsciiClass[static_cast<unsigned char>(text[i])];
      if (c == 1) {
        ++i;
        continue;
      }
      if (c == 0) return i;
      const json::DecodedChar d = json::decode_utf8(text, i);
      if (d.code_point < 0 || !unicode::is_alphanumeric(static_cast<char32_t>(d.code_point))) return i;
      i += d.length;
    }
    return n;
  }
};

}  // namespace

std::unique_ptr<Tokenizer> SimpleTokenizer::clone_boxed() const { return std::make_unique<SimpleTokenizer>(); }

BoxTokenStream SimpleTokenizer::token_stream(std::string_view text) const {
  return std::make_unique<RunTokenStream<Alphanumeric>>(text);
}

}  // namespace tessera::tokenizer
