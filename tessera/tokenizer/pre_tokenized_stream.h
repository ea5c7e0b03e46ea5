// PreTokenizedStream: replays the tokens of a PreTokenizedString it owns, exactly
// as stored (offsets and positions included).
#pragma once

#include <cstddef>

#include "tessera/tokenizer/pre_tokenized_string.h"
#include "tessera/tokenizer/token_stream.h"

namespace tessera::tokenizer {

class PreTokenizedStream final : public TokenStream {
 public:
  explicit PreTokenizedStream(PreTokenizedString value) : value_(std::move(value)) {}

  bool advance() override;
  // Asking before the first advance() stops the program: a programming error.
  const Token& token() const override;
  Token& token_mut() override;
  void process(TokenSink sink) override;

 private:
  PreTokenizedString value_;
  std::size_t cursor_ = 0;  // one past the current token; 0 before the first advance
};

}  // namespace tessera::tokenizer
