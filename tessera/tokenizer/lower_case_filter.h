// LowerCaseFilter: replaces each token's text by its lower-case form. ASCII text
// is lowered in place; other text takes the full Unicode lower-case mapping of
// each character, with no language or context rules (Σ gives σ, never ς).
// Over a stream that can lower its tokens itself (a run tokenizer's) the filter
// adds no stream of its own: each run is lowered as it is copied.
#pragma once

#include "tessera/tokenizer/token_stream.h"

namespace tessera::tokenizer {

class LowerCaseFilter final : public TokenFilter {
 public:
  std::unique_ptr<TokenFilter> clone_boxed() const override;
  BoxTokenStream transform(BoxTokenStream stream) const override;
};

}  // namespace tessera::tokenizer
