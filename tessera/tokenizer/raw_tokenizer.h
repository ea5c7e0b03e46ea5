// RawTokenizer: the whole text as one token (an empty text gives one empty token).
#pragma once

#include "tessera/tokenizer/token_stream.h"

namespace tessera::tokenizer {

class RawTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<Tokenizer> clone_boxed() const override;
  BoxTokenStream token_stream(std::string_view text) const override;
};

}  // namespace tessera::tokenizer
