// LowerCaseFilter: replaces each token's text by its lower-case form. ASCII text
// is lowered in place; other text takes the full Unicode lower-case mapping of
// each character, with no language or context rules (Σ gives σ, never ς).
#pragma once

#include "tessera/tokenizer/token_stream.h"

namespace tessera::tokenizer {

class LowerCaseFilter final : public TokenFilter {
 public:
  std::unique_ptr<TokenFilter> clone_boxed() const override;
  BoxTokenStream transform(BoxTokenStream stream) const override;
};

}  // namespace tessera::tokenizer
