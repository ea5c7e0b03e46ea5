// The writer templates shared by the plain and the JSON postings writers.
// Included by their .cpp files only.
#pragma once

#include <algorithm>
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
// with recorder R. Inlined into the token loop, which keeps its state in
// registers across the lookup rather than passing it through a call.
template <typename R>
[[gnu::always_inline]] inline ArenaResult<TermInsertionId> record_occurrence(IndexingContext& ctx, std::span<const std::uint8_t> key,
                                               std::uint32_t hash, std::uint32_t doc, std::uint32_t position) {
  MemoryArena& arena = ctx.arena;
  return ctx.term_index.mutate_or_create<R>(key, hash, [&](R& value) { return value.record(doc, position, arena); });
}
template <typename R>
ArenaResult<TermInsertionId> record_occurrence(IndexingContext& ctx, std::span<const std::uint8_t> key,
                                               std::uint32_t doc, std::uint32_t position) {
  return record_occurrence<R>(ctx, key, murmurhash2(key), doc, position);
}

// index_tokens takes a stream's tokens a block at a time, each token's key
// (the term prefix and its text) written in place by the stream. Each lookup
// reads two places nothing else has brought into cache: the table bucket and
// the key record (with the recorder value after the key). The block's keys
// are hashed first, in one loop; then, as the tokens are recorded in order,
// the bucket is prefetched for the token BUCKET_AHEAD places ahead and, once
// it is in cache, the record it names KEY_AHEAD places ahead, so that a
// lookup rarely waits for memory. The end of the postings list, which the
// append only writes, is left to the store buffer: prefetching it too meant
// reading the value ahead, a load that waited on memory in the loop.
inline constexpr std::size_t BUCKET_AHEAD = 36;
inline constexpr std::size_t KEY_AHEAD = 24;

// Reused by every index_tokens call of one writer. The hashes run
// BUCKET_AHEAD entries past a full block: those after the last token of a
// block that looks ahead are 0, whose prefetches are harmless (and, one line
// each, cheap), so that the recording loop needs no test of how far ahead it
// may look.
struct TokenBatch {
  tokenizer::TokenBlock block;
  std::array<std::uint32_t, tokenizer::TokenBlock::CAPACITY + BUCKET_AHEAD> hashes;
};

// The token loop of index_token_stream with recorder R; `counter` counts
// recorded tokens. A token longer than MAX_TOKEN_LEN is dropped with a
// warning; the first failure of the table stops the loop, the tokens recorded
// before it still counted.
template <typename R>
Result<void> index_tokens(tokenizer::TokenStream& stream, schema::Term& term_buffer, IndexingPosition& indexing_position,
                          std::uint64_t& counter, IndexingContext& ctx, std::uint32_t doc, TokenBatch& batch) {
  tokenizer::TokenBlock& block = batch.block;
  std::uint32_t* const hashes = batch.hashes.data();
  TermHashMap& table = ctx.term_index;
  block.set_prefix(term_buffer.buffer());
  const std::uint32_t base_position = indexing_position.end_position;
  std::uint32_t count = 0;
  std::uint32_t last_end = 0;
  std::optional<TesseraError> failure;
  do {
    stream.fill_block(block);
    const std::size_t n = block.size();
    for (std::size_t i = 0; i < n; ++i)
      hashes[i] = block.text_len(i) <= MAX_TOKEN_LEN ? murmurhash2(block.key(i)) : 0;
    for (std::size_t i = 0; i < std::min(n, BUCKET_AHEAD); ++i) table.prefetch_bucket(hashes[i]);
    // A few tokens (a file name) are recorded before the prefetches ahead of
    // them could arrive: only their buckets are prefetched, all at once.
    const bool look_ahead = n > BUCKET_AHEAD;
    if (look_ahead) std::fill_n(hashes + n, BUCKET_AHEAD, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (look_ahead) {
        table.prefetch_bucket(hashes[i + BUCKET_AHEAD]);
        table.prefetch_key(hashes[i + KEY_AHEAD]);
      }
      if (const std::size_t len = block.text_len(i); len > MAX_TOKEN_LEN) [[unlikely]] {
        LOG_WARN(POSTINGS_WRITER_TARGET,
                 "A token exceeding MAX_TOKEN_LEN ({}>{}) was dropped. Search for MAX_TOKEN_LEN in the "
                 "documentation for more information.",
                 len, MAX_TOKEN_LEN);
        continue;
      }
      const std::uint32_t position = base_position + block.position(i);
      const std::span<const std::uint8_t> key = block.key(i);
      if (auto r = record_occurrence<R>(ctx, key, hashes[i], doc, position); !r) [[unlikely]] {
        failure = table_error(r.error(), key.size());
        break;
      }
      last_end = position + block.position_length(i);
      count += 1;
    }
  } while (!failure && block.full());
  if (count > 0) indexing_position.end_position = last_end + POSITION_GAP;
  indexing_position.num_tokens += count;
  counter += count;
  if (failure) return std::unexpected(std::move(*failure));
  return {};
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
// arena and the postings arena: each term's key (read by the term
// dictionary's transducer), its recorder value and the first block of its
// list would be a wait for memory. They are brought into cache ahead of the
// replay, the key and the value (which follows the key) REPLAY_VALUE_AHEAD
// terms ahead and, once the value is in cache, the block it names
// REPLAY_LIST_AHEAD terms ahead.
inline constexpr std::size_t REPLAY_VALUE_AHEAD = 16;
inline constexpr std::size_t REPLAY_LIST_AHEAD = 8;

// The prefetches for the replay of sorted_terms[i], whose values are of
// recorder R (or of a smaller one). Always inlined: a function that only
// prefetches looks pure to the compiler, which then drops the call.
template <typename R>
[[gnu::always_inline]] inline void prefetch_replay(std::span<const TermHashMapEntry> sorted_terms, std::size_t i, const IndexingContext& ctx) {
  if (i + REPLAY_VALUE_AHEAD < sorted_terms.size()) {
    const TermHashMapEntry& ahead = sorted_terms[i + REPLAY_VALUE_AHEAD];
    const std::uint8_t* value = ctx.term_index.key_arena().ptr(ahead.value_addr);
    // A key of a path often starts a line before the one its value starts.
    __builtin_prefetch(ahead.key.data());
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
  Result<TermInsertionId> record_hashed_term(std::uint32_t doc, std::uint32_t position, std::span<const std::uint8_t> term,
                                             std::uint32_t hash, IndexingContext& ctx) override {
    auto id = record_occurrence<R>(ctx, term, hash, doc, position);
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
