// EmptyTokenizer: no token, whatever the text. Stands in for the analyser of a text
// field whose tokenizer name is not registered, so that the field yields no terms.
#pragma once

#include "tessera/tokenizer/token_stream.h"

namespace tessera::tokenizer {

class EmptyTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<Tokenizer> clone_boxed() const override;
  BoxTokenStream token_stream(std::string_view text) const override;
};

}  // namespace tessera::tokenizer
