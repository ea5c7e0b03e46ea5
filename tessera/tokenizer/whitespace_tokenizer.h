// WhitespaceTokenizer: a token for every maximal run of bytes that are not ASCII
// white space (space, tab, line feed, form feed, carriage return). The vertical tab
// and every non-ASCII space belong to tokens. Case is kept.
#pragma once

#include "tessera/tokenizer/token_stream.h"

namespace tessera::tokenizer {

class WhitespaceTokenizer final : public Tokenizer {
 public:
  std::unique_ptr<Tokenizer> clone_boxed() const override;
  BoxTokenStream token_stream(std::string_view text) const override;
};

}  // namespace tessera::tokenizer
