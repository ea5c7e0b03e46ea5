#include "tessera/tokenizer/simple_tokenizer.h"

#include "tessera/tokenizer/run_token_stream.h"
#include "tessera/tokenizer/unicode.h"

namespace tessera::tokenizer {
namespace {

struct Alphanumeric {
  static std::size_t at(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return unicode::is_ascii_alphanumeric(b) ? 1 : 0;
    const unicode::Decoded d = unicode::decode_utf8(text, i);
    if (d.code_point < 0) return 0;  // malformed bytes separate
    return unicode::is_alphanumeric(static_cast<char32_t>(d.code_point)) ? d.length : 0;
  }
  static std::size_t separator_at(std::string_view text, std::size_t i) {
    if (static_cast<unsigned char>(text[i]) < 0x80) return 1;
    return unicode::decode_utf8(text, i).length;
  }
};

}  // namespace

std::unique_ptr<Tokenizer> SimpleTokenizer::clone_boxed() const { return std::make_unique<SimpleTokenizer>(); }

BoxTokenStream SimpleTokenizer::token_stream(std::string_view text) const {
  return std::make_unique<RunTokenStream<Alphanumeric>>(text);
}

}  // namespace tessera::tokenizer
