#include "tessera/tokenizer/whitespace_tokenizer.h"

#include "tessera/tokenizer/run_token_stream.h"
#include "tessera/tokenizer/unicode.h"

namespace tessera::tokenizer {
namespace {

// Non-ASCII bytes are never ASCII white space, so runs can be cut byte by byte
// without decoding: a multi-byte character is never split.
struct NotAsciiWhitespace {
  static Run next_run(std::string_view text, std::size_t i) {
    while (i < text.size() && unicode::is_ascii_whitespace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t end = i;
    while (end < text.size() && !unicode::is_ascii_whitespace(static_cast<unsigned char>(text[end]))) ++end;
    return {i, end};
  }
};

}  // namespace

std::unique_ptr<Tokenizer> WhitespaceTokenizer::clone_boxed() const {
  return std::make_unique<WhitespaceTokenizer>();
}

BoxTokenStream WhitespaceTokenizer::token_stream(std::string_view text) const {
  return std::make_unique<RunTokenStream<NotAsciiWhitespace>>(text);
}

}  // namespace tessera::tokenizer
