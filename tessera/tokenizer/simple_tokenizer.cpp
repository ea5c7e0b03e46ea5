#include "tessera/tokenizer/simple_tokenizer.h"

#include <cstdint>

#include "tessera/tokenizer/run_token_stream.h"
#include "tessera/tokenizer/unicode.h"

namespace tessera::tokenizer {
namespace {

// ASCII is classified here, inlined into the stream's loop; from the first byte
// beyond ASCII the character data decodes and looks up the rest.
struct Alphanumeric {
  static std::size_t skip_separators(std::string_view text, std::size_t i) {
    for (; i < text.size(); ++i) {
      const std::uint8_t c = unicode::kByteClass[static_cast<unsigned char>(text[i])];
      if (c == 1) return i;
      if (c == 2) return unicode::skip_non_alphanumeric(text, i);
    }
    return text.size();
  }
  static std::size_t run_end(std::string_view text, std::size_t i) {
    for (; i < text.size(); ++i) {
      const std::uint8_t c = unicode::kByteClass[static_cast<unsigned char>(text[i])];
      if (c == 0) return i;
      if (c == 2) return unicode::alphanumeric_run_end(text, i);
    }
    return text.size();
  }
};

}  // namespace

std::unique_ptr<Tokenizer> SimpleTokenizer::clone_boxed() const { return std::make_unique<SimpleTokenizer>(); }

BoxTokenStream SimpleTokenizer::token_stream(std::string_view text) const {
  return std::make_unique<RunTokenStream<Alphanumeric>>(text);
}

}  // namespace tessera::tokenizer
