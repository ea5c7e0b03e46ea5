// The stream shared by the tokenizers that cut a text into maximal runs of
// characters of one class (SimpleTokenizer, WhitespaceTokenizer).
#pragma once

#include <cstddef>
#include <string_view>

#include "tessera/tokenizer/token_stream.h"

namespace tessera::tokenizer {

// `Class` has two static functions over `text` from byte i:
//   skip_separators(text, i): the offset of the first character that belongs to a
//                             run (text.size() when there is none);
//   run_end(text, i):         the offset just past the run that starts at i.
template <typename Class>
class RunTokenStream final : public TokenStream {
 public:
  explicit RunTokenStream(std::string_view text) : text_(text), token_(Token::fresh()) {}

  bool advance() override {
    token_.text.clear();
    ++token_.position;  // wraps from the fresh token's value to 0
    const std::size_t start = Class::skip_separators(text_, cursor_);
    if (start >= text_.size()) {
      cursor_ = text_.size();
      return false;
    }
    const std::size_t end = Class::run_end(text_, start);
    token_.offset_from = start;
    token_.offset_to = end;
    token_.text.assign(text_.data() + start, end - start);
    cursor_ = end;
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
  std::string_view text_;
  std::size_t cursor_ = 0;
  Token token_;
};

}  // namespace tessera::tokenizer
