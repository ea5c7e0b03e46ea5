/*
 * Supplies a stream that ends at once, for any text.
 */
#include "tessera/tokenizer/empty_tokenizer.h"

namespace tessera::tokenizer {
namespace {

class EmptyTokenStream final : public TokenStream {
 public:
  // Callers may still ask for a token, so a fresh one is held although advance() never yields it.
  EmptyTokenStream() : token_(Token::fresh()) {}
  bool advance() override { return false; }
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }
  // No text is kept, so Analyzer::reuse_token_stream can go on using this stream.
  bool reset(std::string_view) override { return true; }

 private:
  Token token_;
};

}  // namespace

std::unique_ptr<Tokenizer> EmptyTokenizer::clone_boxed() const { return std::make_unique<EmptyTokenizer>(); }

BoxTokenStream EmptyTokenizer::token_stream(std::string_view) const { return std::make_unique<EmptyTokenStream>(); }

}  // namespace tessera::tokenizer
