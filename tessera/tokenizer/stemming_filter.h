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
  Language language_;
  // Shared by this filter's streams, which (like the filter) are used by one thread
  // at a time; each copy of the filter makes its own.
  std::shared_ptr<Stemmer> stemmer_;
};

}  // namespace tessera::tokenizer
