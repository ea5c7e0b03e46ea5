// LongTokenFilter: drops every token whose text is `limit` bytes or longer.
// The limit counts bytes, not characters: 14 three-byte ideographs make 42 bytes
// and are dropped under a limit of 40. Over a stream that can drop them itself
// (a run tokenizer's, not yet lowering) the filter adds no stream of its own.
#pragma once

#include <cstdint>

#include "tessera/tokenizer/token_stream.h"

namespace tessera::tokenizer {

class LongTokenFilter final : public TokenFilter {
 public:
  explicit LongTokenFilter(std::uint64_t limit) : limit_(limit) {}
  std::uint64_t limit() const noexcept { return limit_; }

  std::unique_ptr<TokenFilter> clone_boxed() const override;
  BoxTokenStream transform(BoxTokenStream stream) const override;

 private:
  std::uint64_t limit_;
};

}  // namespace tessera::tokenizer
