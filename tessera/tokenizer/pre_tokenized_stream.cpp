#include "tessera/tokenizer/pre_tokenized_stream.h"

#include "tessera/core/poison_lock.h"

namespace tessera::tokenizer {
namespace {

constexpr std::string_view kNotInitialized = "TokenStream not initialized. You should call advance() at least once.";

}  // namespace

bool PreTokenizedStream::advance() {
  if (cursor_ <= value_.tokens.size()) ++cursor_;
  return cursor_ <= value_.tokens.size();
}

const Token& PreTokenizedStream::token() const {
  if (cursor_ == 0) core::abort_with(kNotInitialized);
  // Past the end (advance() returned false) the last token stays current, so that
  // a stray call never reads outside the list; an empty list has none to give.
  if (value_.tokens.empty()) core::abort_with(kNotInitialized);
  return value_.tokens[std::min(cursor_, value_.tokens.size()) - 1];
}

Token& PreTokenizedStream::token_mut() { return const_cast<Token&>(std::as_const(*this).token()); }

void PreTokenizedStream::process(TokenSink sink) {
  while (cursor_ < value_.tokens.size()) sink(value_.tokens[cursor_++]);
  cursor_ = value_.tokens.size() + 1;
}

}  // namespace tessera::tokenizer
