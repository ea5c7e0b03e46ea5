// The stream shared by the tokenizers that cut a text into maximal runs of
// characters of one class (SimpleTokenizer, WhitespaceTokenizer).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "tessera/tokenizer/ascii_window.h"
#include "tessera/tokenizer/token_stream.h"
#include "tessera/tokenizer/unicode.h"

namespace tessera::tokenizer {

// Where a run lies in the text: its first byte and the byte just past it;
// `ascii` when it is known to hold ASCII alone (false says nothing).
struct Run {
  std::size_t start;
  std::size_t end;
  bool ascii = false;
};

// `Class` has one static function over `text` from byte i (at most text.size()):
//   next_run(text, i): the next run at or after i (start is text.size() when
//                      there is none).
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

  // The scan of next_run, each text written into the block where the
  // consumer reads it; the stream's state is held in locals meanwhile.
  void fill_block(TokenBlock& block) override {
    TokenBlock::Filler out(block);
    const std::string_view text = text_;
    const std::uint64_t limit = limit_;
    const bool lowercase = lowercase_;
    std::size_t cursor = cursor_;
    std::uint64_t position = token_.position;
    while (!out.full()) {
      ++position;
      const Run run = Class::next_run(text, cursor);
      const std::size_t start = run.start, end = run.end, len = end - start;
      if (start >= text.size()) {
        cursor = text.size();
        break;
      }
      cursor = end;
      if (len >= limit) continue;
      if (!lowercase) {
        std::memcpy(out.begin_text(len), text.data() + start, len);
        out.end_text(len, static_cast<std::uint32_t>(position), 1);
      } else if (run.ascii) {
        store_lowered_ascii(text, start, end, reinterpret_cast<char*>(out.begin_text(len)));
        out.end_text(len, static_cast<std::uint32_t>(position), 1);
      } else {
        // Lowering beyond ASCII may change the length: through the token's text.
        token_.text.clear();
        unicode::append_lowercase(text.substr(start, len), token_.text);
        std::memcpy(out.begin_text(token_.text.size()), token_.text.data(), token_.text.size());
        out.end_text(token_.text.size(), static_cast<std::uint32_t>(position), 1);
      }
    }
    cursor_ = cursor;
    token_.position = position;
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
  // Inlined into process() and advance(), so that process() keeps the scan's
  // constants in registers from token to token.
  [[gnu::always_inline]] bool next_run() {
    token_.text.clear();
    for (;;) {
      ++token_.position;  // wraps from the fresh token's value to 0; a dropped run keeps its position
      const Run run = Class::next_run(text_, cursor_);
      const std::size_t start = run.start, end = run.end;
      if (start >= text_.size()) {
        cursor_ = text_.size();
        return false;
      }
      cursor_ = end;
      if (end - start >= limit_) continue;
      token_.offset_from = start;
      token_.offset_to = end;
      if (!lowercase_) {
        token_.text.assign(text_.substr(start, end - start));
      } else if (run.ascii) {
        append_lowered_ascii(text_, start, end, token_.text);
      } else {
        unicode::append_lowercase(text_.substr(start, end - start), token_.text);
      }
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
