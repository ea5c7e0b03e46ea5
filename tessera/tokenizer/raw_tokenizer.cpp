/*
 * Yields the whole input as one token, copied into the stream's own buffer. The constructor and
 * reset() both go through prepare(), which fills the token and raises has_token_ for the next
 * advance() to consume.
 */
#include "tessera/tokenizer/raw_tokenizer.h"

namespace tessera::tokenizer {
namespace {

class RawTokenStream final : public TokenStream {
 public:
  explicit RawTokenStream(std::string_view text) : token_(Token::fresh()) { prepare(text); }

  // Returns the old flag and clears it: true once after each prepare(), then false.
  bool advance() override { return std::exchange(has_token_, false); }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }
  bool reset(std::string_view text) override {
    prepare(text);
    return true;
  }

 private:
  void prepare(std::string_view text) {
    token_.offset_from = 0;
    token_.offset_to = text.size();
    token_.position = 0;
    token_.position_length = 1;
    token_.text.assign(text);
    has_token_ = true;
  }

  Token token_;
  bool has_token_ = true;
};

}  // namespace

std::unique_ptr<Tokenizer> RawTokenizer::clone_boxed() const { return std::make_unique<RawTokenizer>(); }

BoxTokenStream RawTokenizer::token_stream(std::string_view text) const {
  return std::make_unique<RawTokenStream>(text);
}

}  // namespace tessera::tokenizer
