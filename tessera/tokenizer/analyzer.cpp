/*
 * Builds token streams by chaining filters onto a tokenizer's stream, and keeps one such chain for
 * reuse.
 */
#include "tessera/tokenizer/analyzer.h"

namespace tessera::tokenizer {
namespace {

std::vector<std::unique_ptr<TokenFilter>> clone_filters(const std::vector<std::unique_ptr<TokenFilter>>& filters) {
  std::vector<std::unique_ptr<TokenFilter>> out;
  out.reserve(filters.size());
  for (const auto& f : filters) out.push_back(f->clone_boxed());
  return out;
}

}  // namespace

Analyzer::Analyzer(std::unique_ptr<Tokenizer> tokenizer, std::vector<std::unique_ptr<TokenFilter>> filters)
    : tokenizer_(std::move(tokenizer)), filters_(std::move(filters)) {}

// reusable_ stays null, so the copy builds its own stream on first reuse.
Analyzer::Analyzer(const Analyzer& other)
    : tokenizer_(other.tokenizer_->clone_boxed()), filters_(clone_filters(other.filters_)) {}

Analyzer& Analyzer::operator=(const Analyzer& other) {
  if (this != &other) {
    // Cloning first means a throw leaves *this unchanged; the move then also replaces reusable_,
    // built from the old tokenizer, with null.
    Analyzer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Analyzer::~Analyzer() = default;

BoxTokenStream Analyzer::token_stream(std::string_view text) const {
  BoxTokenStream stream = tokenizer_->token_stream(text);
  for (const auto& f : filters_) stream = f->transform(std::move(stream));
  return stream;
}

TokenStream& Analyzer::reuse_token_stream(std::string_view text) {
  // A chain whose reset() returns false is rebuilt from scratch for this text.
  if (!reusable_ || !reusable_->reset(text)) reusable_ = token_stream(text);
  return *reusable_;
}

}  // namespace tessera::tokenizer
