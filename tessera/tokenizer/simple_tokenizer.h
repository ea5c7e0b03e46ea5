// SimpleTokenizer: a token for every maximal run of alphanumeric characters
// (ASCII letters and digits; elsewhere Alphabetic or Nd/Nl/No); everything else,
// the underscore included, separates and is dropped. Ideographs are Alphabetic, so
// a run of them without separators is one token.
#pragma once

#include "tessera/tokenizer/token_stream.h"

namespace tessera::tokenizer {

class SimpleTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<Tokenizer> clone_boxed() const override;
  BoxTokenStream token_stream(std::string_view text) const override;
};

}  // namespace tessera::tokenizer
