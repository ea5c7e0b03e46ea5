// An Analyzer: a tokenizer followed by an ordered list of token filters, owned
// together. Copying one copies the tokenizer and every filter (clone_boxed), so
// copies share nothing and may be used on different threads.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "tessera/tokenizer/token_stream.h"

namespace tessera::tokenizer {

class Analyzer {
 public:
  explicit Analyzer(std::unique_ptr<Tokenizer> tokenizer, std::vector<std::unique_ptr<TokenFilter>> filters = {});

  template <typename T, typename... Filters>
  static Analyzer of(T tokenizer, Filters... filters) {
    std::vector<std::unique_ptr<TokenFilter>> list;
    (list.push_back(std::make_unique<Filters>(std::move(filters))), ...);
    return Analyzer(std::make_unique<T>(std::move(tokenizer)), std::move(list));
  }

  Analyzer(const Analyzer& other);
  Analyzer& operator=(const Analyzer& other);
  Analyzer(Analyzer&&) noexcept = default;
  Analyzer& operator=(Analyzer&&) noexcept = default;
  ~Analyzer();

  // The tokenizer's stream over `text`, wrapped by each filter in list order (the
  // first filter sees the tokenizer's tokens). The stream borrows `text`.
  BoxTokenStream token_stream(std::string_view text) const;

  // The same stream, but kept by the analyser and restarted on every call, so
  // that analysing many texts allocates nothing once the buffers have grown. The
  // reference is valid until the next call or the analyser's end.
  TokenStream& reuse_token_stream(std::string_view text);

  const Tokenizer& tokenizer() const { return *tokenizer_; }
  const std::vector<std::unique_ptr<TokenFilter>>& filters() const { return filters_; }

 private:
  std::unique_ptr<Tokenizer> tokenizer_;
  std::vector<std::unique_ptr<TokenFilter>> filters_;
  BoxTokenStream reusable_;  // not copied
};

}  // namespace tessera::tokenizer
