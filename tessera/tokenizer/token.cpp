/*
 * Builds, resets and prints the token a stream reuses.
 */
#include "tessera/tokenizer/token.h"

#include <fmt/format.h>

#include "tessera/core/debug_fmt.h"

namespace tessera::tokenizer {

Token Token::fresh() {
  Token token;
  token.text.reserve(200);
  return token;
}

// Repeats the defaults of the member initialisers, so a new field must be set here too, or its
// value would carry over into the next text.
void Token::reset() {
  offset_from = 0;
  offset_to = 0;
  position = std::numeric_limits<std::uint64_t>::max();
  text.clear();
  position_length = 1;
}

std::string debug_text(const Token& token) {
  return fmt::format("Token {{ offset_from: {}, offset_to: {}, position: {}, text: {}, position_length: {} }}",
                     token.offset_from, token.offset_to, token.position, core::quoted(token.text),
                     token.position_length);
}

}  // namespace tessera::tokenizer
