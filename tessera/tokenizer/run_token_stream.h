// The stream shared by the tokenizers that cut a text into maximal runs of
// characters of one class (SimpleTokenizer, WhitespaceTokenizer).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "tessera/tokenizer/token_stream.h"
#include "tessera/tokenizer/unicode.h"

namespace tessera::tokenizer {

// `Class` has two static functions over `text` from byte i:
//   skip_separators(text, i): the offset of the first character that belongs to a
//                             run (text.size() when there is none);
//   run_end(text, i):         the offset just past the run that starts at i.
//
// The stream folds in a length limit and lower-casing (in that order only: a
// limit after lowering counts the lowered bytes), so the usual chain of a
// tokenizer, LongTokenFilter and LowerCaseFilter is this one stream: a run too
// long is skipped without being copied, and the others are lowered as they are
// copied into the token.
template <typename Class>
class RunTokenStream final : public TokenStream {
 public:
  explicit RunTokenStream(std::string_view text) : text_(text), token_(Token::fresh()) {}

  bool advance() override { return next_run(); }

  void process(TokenSink sink) override {
    while (next_run()) sink(token_);
  }

  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

  bool reset(std::string_view text) override {
    text_ = text;
    cursor_ = 0;
    token_.reset();
    return true;
  }

  bool fold_length_limit(std::uint64_t limit) override {
    if (lowercase_) return false;
    limit_ = std::min(limit_, limit);
    return true;
  }

  bool fold_lowercase() override {
    if (lowercase_) return false;
    lowercase_ = true;
    return true;
  }

 private:
  bool next_run() {
    token_.text.clear();
    for (;;) {
      ++token_.position;  // wraps from the fresh token's value to 0; a dropped run keeps its position
      const std::size_t start = Class::skip_separators(text_, cursor_);
      if (start >= text_.size()) {
        cursor_ = text_.size();
        return false;
      }
      const std::size_t end = Class::run_end(text_, start);
      cursor_ = end;
      if (end - start >= limit_) continue;
      token_.offset_from = start;
      token_.offset_to = end;
      const std::string_view run = text_.substr(start, end - start);
      if (lowercase_)
        unicode::append_lowercase(run, token_.text);
      else
        token_.text.assign(run);
      return true;
    }
  }

  std::string_view text_;
  std::size_t cursor_ = 0;
  Token token_;
  std::uint64_t limit_ = std::numeric_limits<std::uint64_t>::max();
  bool lowercase_ = false;
};

}  // namespace tessera::tokenizer
