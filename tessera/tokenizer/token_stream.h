// The interfaces of analysis: a Tokenizer cuts a text into a TokenStream; a
// TokenFilter wraps a stream into another that drops or rewrites tokens.
//
// A stream's life: before the first advance() the current token is a fresh one
// (token() may be asked only after an advance() that returned true); after an
// advance() that returned false the stream stays exhausted.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tessera/tokenizer/token.h"
#include "tessera/tokenizer/token_block.h"

namespace tessera::tokenizer {

// A non-owning reference to a callable taking a token; the callable must outlive it.
class TokenSink {
 public:
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TokenSink> && std::is_invocable_v<F&, const Token&>)
  TokenSink(F&& f) noexcept  // NOLINT: implicit on purpose, like a function reference
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, const Token& t) { (*static_cast<std::remove_reference_t<F>*>(o))(t); }) {}

  void operator()(const Token& token) const { call_(object_, token); }

 private:
  void* object_;
  void (*call_)(void*, const Token&);
};

class TokenStream {
 public:
  virtual ~TokenStream() = default;

  // Moves to the next token: true if there is one, false when exhausted.
  virtual bool advance() = 0;
  virtual const Token& token() const = 0;
  virtual Token& token_mut() = 0;

  // Restarts the stream over another text, as if it had just been made for it,
  // keeping its buffers. False when the stream cannot (it then is unchanged);
  // streams that own their input (pre-tokenized values) never can.
  virtual bool reset(std::string_view text) {
    (void)text;
    return false;
  }

  // Folding: a filter asks the stream it would wrap to do the filter's work
  // itself, so that the tokens need not pass through one more stream. True when
  // the stream took the work over and from now on yields exactly what the filter
  // would have made of its tokens; false leaves it unchanged. Streams that
  // rewrite tokens they receive never fold: the filter would act before them.
  //
  // Drop every token whose text is `limit` bytes or longer (LongTokenFilter).
  virtual bool fold_length_limit(std::uint64_t limit) {
    (void)limit;
    return false;
  }
  // Lower-case every token's text (LowerCaseFilter).
  virtual bool fold_lowercase() { return false; }

  // advance(), then the current token if there is one.
  const Token* next() { return advance() ? &token() : nullptr; }

  // Hands every remaining token, in order, to the sink.
  virtual void process(TokenSink sink) {
    while (advance()) sink(token());
  }

  // Empties `block` and puts the next tokens in it, as advance() and token()
  // would give them: TokenBlock::CAPACITY of them, or fewer when the stream is
  // then exhausted. Afterwards token() is unspecified until an advance().
  virtual void fill_block(TokenBlock& block) {
    TokenBlock::Filler out(block);
    while (!out.full() && advance()) {
      const Token& t = token();
      std::memcpy(out.begin_text(t.text.size()), t.text.data(), t.text.size());
      out.end_text(t.text.size(), static_cast<std::uint32_t>(t.position), static_cast<std::uint32_t>(t.position_length));
    }
  }
};

using BoxTokenStream = std::unique_ptr<TokenStream>;

class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  virtual std::unique_ptr<Tokenizer> clone_boxed() const = 0;
  // A stream over `text`; it borrows the text and must not outlive it.
  virtual BoxTokenStream token_stream(std::string_view text) const = 0;
};

class TokenFilter {
 public:
  virtual ~TokenFilter() = default;
  virtual std::unique_ptr<TokenFilter> clone_boxed() const = 0;
  // A stream that owns `stream` and yields its tokens filtered.
  virtual BoxTokenStream transform(BoxTokenStream stream) const = 0;
};

// Base of filter streams: answers token() with the wrapped stream's token.
class FilterStream : public TokenStream {
 public:
  explicit FilterStream(BoxTokenStream inner) : inner_(std::move(inner)) {}
  const Token& token() const override { return inner_->token(); }
  Token& token_mut() override { return inner_->token_mut(); }
  bool reset(std::string_view text) override { return inner_->reset(text); }

 protected:
  BoxTokenStream inner_;
};

}  // namespace tessera::tokenizer
