// The stream shared by the tokenizers that cut a text into maximal runs of
// characters of one class (SimpleTokenizer, WhitespaceTokenizer).
#pragma once

#include <cstddef>
#include <string_view>

#include "tessera/tokenizer/token_stream.h"

namespace tessera::tokenizer {

// `InRun` has `static std::size_t at(std::string_view text, std::size_t i)`: the
// byte length of the character at i when it belongs to a run, 0 when it separates.
template <typename InRun>
class RunTokenStream final : public TokenStream {
 public:
  explicit RunTokenStream(std::string_view text) : text_(text), token_(Token::fresh()) {}

  bool advance() override {
    token_.text.clear();
    ++token_.position;  // wraps from the fresh token's value to 0
    const std::size_t n = text_.size();
    std::size_t i = cursor_;
    std::size_t len = 0;
    while (i < n) {
      const std::size_t skip = separator_length(i, len);
      if (skip == 0) break;
      i += skip;
    }
    if (i >= n) {
      cursor_ = n;
      return false;
    }
    const std::size_t start = i;
    i += len;
    while (i < n) {
      std::size_t next_len;
      if (separator_length(i, next_len) != 0) break;
      i += next_len;
    }
    token_.offset_from = start;
    token_.offset_to = i;
    token_.text.assign(text_.data() + start, i - start);
    cursor_ = i;
    return true;
  }

  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

  bool reset(std::string_view text) override {
    text_ = text;
    cursor_ = 0;
    token_.reset();
    return true;
  }

 private:
  // 0 when the character at i belongs to a run (its length in `run_len`), else the
  // number of bytes to skip.
  std::size_t separator_length(std::size_t i, std::size_t& run_len) const {
    run_len = InRun::at(text_, i);
    if (run_len != 0) return 0;
    return InRun::separator_at(text_, i);
  }

  std::string_view text_;
  std::size_t cursor_ = 0;
  Token token_;
};

}  // namespace tessera::tokenizer
