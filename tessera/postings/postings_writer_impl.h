// The writer templates shared by the plain and the JSON postings writers.
// Included by their .cpp files only.
#pragma once

#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/core/poison_lock.h"

#include "tessera/log/log.h"
#include "tessera/postings/postings_writer.h"

namespace tessera::postings::detail {

inline constexpr std::string_view POSTINGS_WRITER_TARGET = "tessera::postings::postings_writer";

inline TesseraError table_error(ArenaError error, std::size_t key_len) { return arena_error_to_tessera(error, key_len); }

// Records one occurrence of `key`, whose hash is `hash` (murmurhash2(key)),
// with recorder R.
template <typename R>
ArenaResult<TermInsertionId> record_occurrence(IndexingContext& ctx, std::span<const std::uint8_t> key,
                                               std::uint32_t hash, std::uint32_t doc, std::uint32_t position) {
  MemoryArena& arena = ctx.arena;
  return ctx.term_index.mutate_or_create<R>(key, hash, [&](R& value) { return value.record(doc, position, arena); });
}
template <typename R>
ArenaResult<TermInsertionId> record_occurrence(IndexingContext& ctx, std::span<const std::uint8_t> key,
                                               std::uint32_t doc, std::uint32_t position) {
  return record_occurrence<R>(ctx, key, murmurhash2(key), doc, position);
}

// The tokens index_tokens holds between their arrival and their recording.
// Each lookup reads three places nothing else has brought into cache: the
// table bucket, the key record, and the end of the term's postings list. A
// token's key is hashed one token after it arrives, and these are prefetched
// in turn, a third of the batch apart, so that its lookup, TOKEN_BATCH_LEN
// tokens later, rarely waits for memory. Tokens are still recorded one at a
// time, in order. (Hashing the key as soon as it is copied would read it back
// while the copy's stores are still in flight, which the processor cannot
// forward to loads of another width: each token would wait for them.)
inline constexpr std::size_t TOKEN_BATCH_LEN = 16;
inline constexpr std::size_t PREFETCH_STEP = TOKEN_BATCH_LEN / 3;

// A pending token's key lies in the slot itself when the prefix leaves room
// for a text of KEY_COPY_LEN bytes (nearly every token's text is shorter),
// and on the heap otherwise.
inline constexpr std::size_t INLINE_KEY_LEN = 64;
inline constexpr std::size_t KEY_COPY_LEN = 32;

struct PendingToken {
  std::uint32_t key_len = 0;      // the whole term: the buffer's prefix and the token text
  bool key_inline = false;        // the key is in inline_key, else in long_key
  std::uint32_t hash = 0;         // murmurhash2(key), from the next token's arrival on
  std::uint32_t position = 0;
  std::uint32_t end = 0;          // position + the token's position length
  std::size_t dropped_len = 0;    // not 0: a token this long, dropped as too long
  std::array<std::uint8_t, INLINE_KEY_LEN> inline_key;
  std::vector<std::uint8_t> long_key;

  std::span<const std::uint8_t> key() const noexcept {
    return {key_inline ? inline_key.data() : long_key.data(), key_len};
  }
};

// Copies the n bytes of `text` to `out`, which has room for KEY_COPY_LEN. A
// string's buffer holds capacity() + 1 bytes: a text it leaves room for is
// copied in one or two fixed-width moves, without a call, the bytes past its
// end carried along unread.
inline void copy_token_text(std::uint8_t* out, const std::string& text) noexcept {
  constexpr std::size_t half = KEY_COPY_LEN / 2;
  const std::size_t n = text.size();
  const std::size_t readable = text.capacity() + 1;
  if (n <= half && readable >= half) {
    std::memcpy(out, text.data(), half);
  } else if (readable >= KEY_COPY_LEN) {
    std::memcpy(out, text.data(), half);
    std::memcpy(out + half, text.data() + half, half);
  } else {
    std::memcpy(out, text.data(), n);
  }
}

// Reused by every index_tokens call of one writer.
struct TokenBatch {
  std::array<PendingToken, TOKEN_BATCH_LEN> ring;
};

// The token loop of index_token_stream with recorder R, as the sink the
// stream hands its tokens to: its state lies in the sink object itself, one
// load away from the call's `this`.
template <typename R>
class TokenLoop {
 public:
  TokenLoop(const std::vector<std::uint8_t>& prefix, std::uint32_t base_position, IndexingContext& ctx,
            std::uint32_t doc, TokenBatch& batch)
      : ring_(batch.ring.data()),
        ctx_(ctx),
        prefix_(prefix),
        prefix_len_(prefix.size()),
        inline_keys_(prefix_len_ + KEY_COPY_LEN <= INLINE_KEY_LEN),
        base_position_(base_position),
        doc_(doc) {
    // A slot gets the prefix as it takes a token, so that a call with few
    // tokens (a file name, an empty field) prepares no more slots than it
    // fills: an inline key gets it in one fixed-width copy, zeros after it
    // that the text then overwrites.
    if (inline_keys_) std::memcpy(inline_prefix_.data(), prefix.data(), prefix_len_);
  }

  void operator()(const tokenizer::Token& token) {
    if (failure_) return;
    if (pending_ == TOKEN_BATCH_LEN) record_oldest();
    PendingToken& slot = ring_[(head_ + pending_) % TOKEN_BATCH_LEN];
    ++pending_;
    const std::string& text = token.text;
    if (text.size() > MAX_TOKEN_LEN) {
      slot.dropped_len = text.size();
      return;
    }
    slot.dropped_len = 0;
    slot.key_len = static_cast<std::uint32_t>(prefix_len_ + text.size());
    slot.key_inline = inline_keys_ && text.size() <= KEY_COPY_LEN;
    if (slot.key_inline) {
      std::memcpy(slot.inline_key.data(), inline_prefix_.data(), inline_prefix_.size());
      copy_token_text(slot.inline_key.data() + prefix_len_, text);
    } else {
      // One copy of the text's bytes (an insert from chars would go byte by byte).
      slot.long_key.assign(prefix_.begin(), prefix_.end());
      slot.long_key.resize(slot.key_len);
      std::memcpy(slot.long_key.data() + prefix_len_, text.data(), text.size());
    }
    slot.position = base_position_ + static_cast<std::uint32_t>(token.position);
    slot.end = slot.position + static_cast<std::uint32_t>(token.position_length);
    TermHashMap& table = ctx_.term_index;
    if (PendingToken* t = earlier(1)) {
      hash_token(*t);
      table.prefetch_bucket(t->hash);
    }
    if (const PendingToken* t = earlier(1 + PREFETCH_STEP)) table.prefetch_key(t->hash);
    if (const PendingToken* t = earlier(1 + 2 * PREFETCH_STEP)) {
      if (auto value = table.peek_value<R>(t->hash)) expull_prefetch_tail(value->list, ctx_.arena);
    }
  }

  // Records the tokens still pending, then adds the recorded ones to
  // `position` and `counter`.
  Result<void> finish(IndexingPosition& position, std::uint64_t& counter) {
    if (PendingToken* t = earlier(0)) hash_token(*t);
    while (pending_ > 0) record_oldest();
    if (count_ > 0) position.end_position = last_end_ + POSITION_GAP;
    position.num_tokens += count_;
    counter += count_;
    if (failure_) return std::unexpected(std::move(*failure_));
    return {};
  }

 private:
  void record_oldest() {
    const PendingToken& token = ring_[head_];
    head_ = (head_ + 1) % TOKEN_BATCH_LEN;
    --pending_;
    if (failure_) return;
    if (token.dropped_len != 0) {
      LOG_WARN(POSTINGS_WRITER_TARGET,
               "A token exceeding MAX_TOKEN_LEN ({}>{}) was dropped. Search for MAX_TOKEN_LEN in the documentation "
               "for more information.",
               token.dropped_len, MAX_TOKEN_LEN);
      return;
    }
    auto r = record_occurrence<R>(ctx_, token.key(), token.hash, doc_, token.position);
    if (!r) {
      failure_ = table_error(r.error(), token.key_len);
      return;
    }
    last_end_ = token.end;
    count_ += 1;
  }

  // The token `back` places before the newest, or nullptr (none, or dropped).
  PendingToken* earlier(std::size_t back) {
    if (pending_ <= back) return nullptr;
    PendingToken& t = ring_[(head_ + pending_ - 1 - back) % TOKEN_BATCH_LEN];
    return t.dropped_len == 0 ? &t : nullptr;
  }
  static void hash_token(PendingToken& t) { t.hash = murmurhash2(t.key()); }

  PendingToken* ring_;
  IndexingContext& ctx_;
  const std::vector<std::uint8_t>& prefix_;
  std::size_t prefix_len_;
  bool inline_keys_;
  std::uint32_t base_position_;  // the field's end position before this value
  std::uint32_t doc_;
  std::size_t head_ = 0;     // the oldest pending token
  std::size_t pending_ = 0;  // tokens in the ring from head_ on
  std::uint32_t count_ = 0;  // tokens recorded
  std::uint32_t last_end_ = 0;
  std::optional<TesseraError> failure_;
  std::array<std::uint8_t, INLINE_KEY_LEN - KEY_COPY_LEN> inline_prefix_{};
};

// The token loop of index_token_stream with recorder R; `counter` counts
// recorded tokens.
template <typename R>
Result<void> index_tokens(tokenizer::TokenStream& stream, schema::Term& term_buffer, IndexingPosition& indexing_position,
                          std::uint64_t& counter, IndexingContext& ctx, std::uint32_t doc, TokenBatch& batch) {
  TokenLoop<R> loop(term_buffer.buffer(), indexing_position.end_position, ctx, doc, batch);
  stream.process(loop);
  return loop.finish(indexing_position, counter);
}

// Replays one term with recorder R into the sink.
template <typename R>
IoResult<void> replay_term(const TermHashMapEntry& entry, std::uint32_t term_doc_freq_override, bool use_override,
                           const DocIdMapping* mapping, const IndexingContext& ctx, PostingsSink& sink,
                           ReplayBuffers& buffers) {
  const R recorder = ctx.term_index.read_value<R>(entry.value_addr);
  const std::uint32_t doc_freq = use_override ? term_doc_freq_override : recorder.term_doc_freq();
  if (auto r = sink.new_term(entry.key.subspan(schema::TERM_HEADER_LEN), doc_freq); !r) return r;
  recorder.replay(ctx.arena, mapping, sink, buffers);
  return sink.close_term();
}

// Replaying visits the terms in byte order, which scatters them over the key
// arena and the postings arena: each term's recorder value and the first
// block of its list would be a wait for memory. They are brought into cache
// ahead of the replay, the value REPLAY_VALUE_AHEAD terms ahead and, once it
// is in cache, the block it names REPLAY_LIST_AHEAD terms ahead.
inline constexpr std::size_t REPLAY_VALUE_AHEAD = 16;
inline constexpr std::size_t REPLAY_LIST_AHEAD = 8;

// The prefetches for the replay of sorted_terms[i], whose values are of
// recorder R (or of a smaller one). Always inlined: a function that only
// prefetches looks pure to the compiler, which then drops the call.
template <typename R>
[[gnu::always_inline]] inline void prefetch_replay(std::span<const TermHashMapEntry> sorted_terms, std::size_t i, const IndexingContext& ctx) {
  if (i + REPLAY_VALUE_AHEAD < sorted_terms.size()) {
    const std::uint8_t* value = ctx.term_index.key_arena().ptr(sorted_terms[i + REPLAY_VALUE_AHEAD].value_addr);
    __builtin_prefetch(value);
    __builtin_prefetch(value + sizeof(R) - 1);
  }
  if (i + REPLAY_LIST_AHEAD < sorted_terms.size()) {
    // Every recorder value starts with its list.
    const auto list = ctx.term_index.read_value<ArenaByteList>(sorted_terms[i + REPLAY_LIST_AHEAD].value_addr);
    if (list.len > EXPULL_INLINE_LEN) __builtin_prefetch(ctx.arena.ptr(list.head));
  }
}

// The plain writer: every term of the field with recorder R.
template <typename R>
class SpecializedPostingsWriter final : public PostingsWriter {
 public:
  Result<TermInsertionId> record_term(std::uint32_t doc, std::uint32_t position, std::span<const std::uint8_t> term,
                                      IndexingContext& ctx) override {
    auto id = record_occurrence<R>(ctx, term, doc, position);
    if (!id) return std::unexpected(table_error(id.error(), term.size()));
    total_num_tokens_ += 1;
    return *id;
  }

  IoResult<void> serialize_into(std::span<const TermHashMapEntry> sorted_terms, const DocIdMapping* mapping,
                                const IndexingContext& ctx, PostingsSink& sink) const override {
    ReplayBuffers buffers;
    for (std::size_t i = 0; i < sorted_terms.size(); ++i) {
      const TermHashMapEntry& entry = sorted_terms[i];
      if (entry.key.size() < schema::TERM_HEADER_LEN) core::abort_with("postings writer: a term shorter than 5 bytes");
      prefetch_replay<R>(sorted_terms, i, ctx);
      if (auto r = replay_term<R>(entry, 0, false, mapping, ctx, sink, buffers); !r) return r;
    }
    return {};
  }

  Result<void> index_token_stream(std::uint32_t doc, tokenizer::TokenStream& stream, schema::Term& term_buffer,
                                  IndexingContext& ctx, IndexingPosition& position) override {
    return index_tokens<R>(stream, term_buffer, position, total_num_tokens_, ctx, doc, batch_);
  }

  std::uint64_t total_num_tokens() const override { return total_num_tokens_; }

 private:
  std::uint64_t total_num_tokens_ = 0;
  TokenBatch batch_;
};

}  // namespace tessera::postings::detail
