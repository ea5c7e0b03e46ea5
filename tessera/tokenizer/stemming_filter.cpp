/*
 * Wraps a token stream so that each token's text is replaced in place by its stem, while offsets
 * and positions stay as the inner stream set them. transform() builds the wrapper, and each
 * wrapper owns its stemmer.
 */
#include "tessera/tokenizer/stemming_filter.h"

#include <libstemmer.h>

namespace tessera::tokenizer {

class StemmingFilter::Stemmer {
 public:
  // sb_stemmer_new gives null on failure; stem() then does nothing and the tokens pass through
  // unstemmed.
  explicit Stemmer(Language language) : stemmer_(sb_stemmer_new(algorithm(language), "UTF_8")) {}
  ~Stemmer() {
    if (stemmer_) sb_stemmer_delete(stemmer_);
  }
  // A copy would share the handle and delete it twice.
  Stemmer(const Stemmer&) = delete;
  Stemmer& operator=(const Stemmer&) = delete;

  // Replaces `word` by its stem. Left unchanged when the stemmer could not be made
  // or ran out of memory.
  void stem(std::string& word) {
    // The library takes the length as an int, so a longer word could not be passed whole.
    if (!stemmer_ || word.size() > static_cast<std::size_t>(INT32_MAX)) return;
    const sb_symbol* out =
        sb_stemmer_stem(stemmer_, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
    // The result lies in the stemmer's own buffer, which the next call overwrites, hence the copy
    // into `word`.
    if (!out) return;
    const int len = sb_stemmer_length(stemmer_);
    word.assign(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len));
  }

 private:
  static const char* algorithm(Language language) {
    switch (language) {
      case Language::English:
        return "english";
    }
    return "english";
  }

  sb_stemmer* stemmer_;
};

namespace {

class StemmingStream final : public FilterStream {
 public:
  StemmingStream(BoxTokenStream inner, Language language)
      : FilterStream(std::move(inner)), stemmer_(std::make_unique<StemmingFilter::Stemmer>(language)) {}

  bool advance() override {
    if (!inner_->advance()) return false;
    stemmer_->stem(inner_->token_mut().text);
    return true;
  }

 private:
  std::unique_ptr<StemmingFilter::Stemmer> stemmer_;
};

}  // namespace

StemmingFilter::StemmingFilter(Language language) : language_(language) {}

std::unique_ptr<TokenFilter> StemmingFilter::clone_boxed() const { return std::make_unique<StemmingFilter>(language_); }

BoxTokenStream StemmingFilter::transform(BoxTokenStream stream) const {
  return std::make_unique<StemmingStream>(std::move(stream), language_);
}

}  // namespace tessera::tokenizer
