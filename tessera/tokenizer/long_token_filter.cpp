/*
 * Drops long tokens, either inside the incoming stream or in a wrapper around it.
 */
#include "tessera/tokenizer/long_token_filter.h"

namespace tessera::tokenizer {
namespace {

class LongTokenStream final : public FilterStream {
 public:
  LongTokenStream(BoxTokenStream inner, std::uint64_t limit) : FilterStream(std::move(inner)), limit_(limit) {}

  bool advance() override {
    // Skips a whole run of long tokens in one call; with limit 40, 39 bytes pass and 40 do not.
    while (inner_->advance())
      if (inner_->token().text.size() < limit_) return true;
    return false;
  }

 private:
  std::uint64_t limit_;
};

}  // namespace

std::unique_ptr<TokenFilter> LongTokenFilter::clone_boxed() const { return std::make_unique<LongTokenFilter>(limit_); }

BoxTokenStream LongTokenFilter::transform(BoxTokenStream stream) const {
  // True means the stream applies the limit itself, so no wrapper is needed.
  if (stream->fold_length_limit(limit_)) return stream;
  return std::make_unique<LongTokenStream>(std::move(stream), limit_);
}

}  // namespace tessera::tokenizer
