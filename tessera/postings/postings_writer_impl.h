// The writer templates shared by the plain and the JSON postings writers.
// Included by their .cpp files only.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tessera/core/poison_lock.h"

#include "tessera/log/log.h"
#include "tessera/postings/postings_writer.h"

namespace tessera::postings::detail {

inline constexpr std::string_view POSTINGS_WRITER_TARGET = "tessera::postings::postings_writer";

inline TesseraError table_error(ArenaError error, std::size_t key_len) { return arena_error_to_tessera(error, key_len); }

// Records one occurrence of `key` with recorder R.
template <typename R>
ArenaResult<TermInsertionId> record_occurrence(IndexingContext& ctx, std::span<const std::uint8_t> key,
                                               std::uint32_t doc, std::uint32_t position) {
  MemoryArena& arena = ctx.arena;
  return ctx.term_index.mutate_or_create<R>(
      key, [&](const R* current) { return R::record(current, doc, position, arena); });
}

// The token loop of index_token_stream. `record(key, position)` records one
// token and returns ArenaResult<void>; `counter` counts recorded tokens.
template <typename Record>
Result<void> index_tokens(tokenizer::TokenStream& stream, schema::Term& term_buffer, IndexingPosition& indexing_position,
                          std::uint64_t& counter, Record&& record) {
  std::vector<std::uint8_t>& buffer = term_buffer.buffer();
  const std::size_t prefix_len = buffer.size();
  std::uint32_t count = 0;
  std::uint32_t last_end = 0;
  std::optional<TesseraError> failure;
  stream.process([&](const tokenizer::Token& token) {
    if (failure) return;
    const std::string& text = token.text;
    if (text.size() > MAX_TOKEN_LEN) {
      LOG_WARN(POSTINGS_WRITER_TARGET,
               "A token exceeding MAX_TOKEN_LEN ({}>{}) was dropped. Search for MAX_TOKEN_LEN in the documentation "
               "for more information.",
               text.size(), MAX_TOKEN_LEN);
      return;
    }
    buffer.resize(prefix_len);
    buffer.insert(buffer.end(), text.begin(), text.end());
    const std::uint32_t position = indexing_position.end_position + static_cast<std::uint32_t>(token.position);
    if (auto r = record(std::span<const std::uint8_t>(buffer), position); !r) {
      failure = table_error(r.error(), buffer.size());
      return;
    }
    last_end = position + static_cast<std::uint32_t>(token.position_length);
    counter += 1;
    count += 1;
  });
  buffer.resize(prefix_len);
  if (count > 0) indexing_position.end_position = last_end + POSITION_GAP;
  indexing_position.num_tokens += count;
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
    for (const TermHashMapEntry& entry : sorted_terms) {
      if (entry.key.size() < schema::TERM_HEADER_LEN) core::abort_with("postings writer: a term shorter than 5 bytes");
      if (auto r = replay_term<R>(entry, 0, false, mapping, ctx, sink, buffers); !r) return r;
    }
    return {};
  }

  Result<void> index_token_stream(std::uint32_t doc, tokenizer::TokenStream& stream, schema::Term& term_buffer,
                                  IndexingContext& ctx, IndexingPosition& position) override {
    return index_tokens(stream, term_buffer, position, total_num_tokens_,
                        [&](std::span<const std::uint8_t> key, std::uint32_t pos) -> ArenaResult<void> {
                          auto id = record_occurrence<R>(ctx, key, doc, pos);
                          if (!id) return std::unexpected(id.error());
                          return {};
                        });
  }

  std::uint64_t total_num_tokens() const override { return total_num_tokens_; }

 private:
  std::uint64_t total_num_tokens_ = 0;
};

}  // namespace tessera::postings::detail
