// One token of an analysed text.
//
// A stream reuses a single Token for all its tokens: the text buffer is cleared
// and refilled, so that once it has grown to the longest token it is never
// reallocated again.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace tessera::tokenizer {

struct Token {
  // Byte offset in the analysed text where the token starts.
  std::uint64_t offset_from = 0;
  // Byte offset just past the token's end.
  std::uint64_t offset_to = 0;
  // 0 for the first token of a text, one more for each following token. A fresh
  // token holds the largest value so that adding one (wrapping) gives 0.
  std::uint64_t position = std::numeric_limits<std::uint64_t>::max();
  // The token's text as the filters left it.
  std::string text;
  // Number of positions the token spans.
  std::uint64_t position_length = 1;

  // The state of a stream before its first token: 200 bytes reserved for the text.
  static Token fresh();

  void reset();  // back to the fresh state, keeping the text buffer

  friend bool operator==(const Token&, const Token&) = default;
};

// Token { offset_from: 0, offset_to: 5, position: 0, text: "hello", position_length: 1 }
std::string debug_text(const Token& token);

}  // namespace tessera::tokenizer
