// StemmingFilter: replaces each token's text by its stem, by the Snowball
// algorithm of the filter's language (English is Porter2).
#pragma once

#include <cstdint>
#include <memory>

#include "tessera/tokenizer/token_stream.h"

namespace tessera::tokenizer {

enum class Language : std::uint8_t { English };

class StemmingFilter final : public TokenFilter {
 public:
  explicit StemmingFilter(Language language);
  Language language() const noexcept { return language_; }

  std::unique_ptr<TokenFilter> clone_boxed() const override;
  BoxTokenStream transform(BoxTokenStream stream) const override;

  class Stemmer;  // one Snowball stemmer; not safe for concurrent use

 private:
  // Each stream makes its own stemmer: one analyser's streams may run on several
  // threads at once.
  Language language_;
};

}  // namespace tessera::tokenizer
