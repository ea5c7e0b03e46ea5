/*
 * Turns a segment's terms and postings into three composite outputs: term dictionary, postings and
 * positions. The index serializer registers one sub-file per field in each and hands out a
 * postings serializer for that field. Per term the calls run new_term, write_doc for each
 * document, then close_term; documents gather in a block that is packed when full, and the
 * remainder is VInt-coded at the close. Finished streams wait in a pending buffer, so the byte
 * ranges stored in the dictionary come from running counters and not from the output's position.
 * Closing the field serializer drains what is pending, and it has to happen before the index
 * serializer closes the composites.
 */
#include "tessera/postings/postings_serializer.h"

#include <algorithm>

#include "tessera/common/vint.h"
#include "tessera/core/check.h"
#include "tessera/postings/doc_set.h"
#include "tessera/core/poison_lock.h"

namespace tessera::postings {

using schema::IndexRecordOption;

namespace {

// Closed terms' postings are handed to the output in chunks of about this
// size rather than one or more small writes per term.
constexpr std::size_t POSTINGS_PENDING_LIMIT = 64 * 1024;

// Lowest byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void append_u16_le(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

// ---------------------------------------------------------------------------
// InvertedIndexSerializer

Result<InvertedIndexSerializer> open_inverted_index_serializer(std::unique_ptr<common::TerminatingWrite> terms,
                                                               std::unique_ptr<common::TerminatingWrite> postings,
                                                               std::unique_ptr<common::TerminatingWrite> positions,
                                                               schema::Schema schema) {
  return InvertedIndexSerializer(std::make_unique<directory::CompositeWrite>(std::move(terms)),
                                 std::make_unique<directory::CompositeWrite>(std::move(postings)),
                                 std::make_unique<directory::CompositeWrite>(std::move(positions)),
                                 std::move(schema));
}

// All three sub-files are registered under the field's id even when the field records no
// positions; its positions sub-file then gets no data from here. The returned serializer keeps
// pointing at the postings writer, so it must be finished while this object's composites are
// alive.
IoResult<PostingsSerializer> InvertedIndexSerializer::open_field_postings_serializer(
    schema::Field field, std::uint64_t total_num_tokens, std::optional<fieldnorm::FieldNormReader> fieldnorm_reader) {
  const schema::FieldEntry& entry = schema_.entry_of(field);
  common::CountingWriter& term_out = terms_->register_sub_file(field.field_id());
  common::CountingWriter& postings_out = postings_->register_sub_file(field.field_id());
  common::CountingWriter& positions_out = positions_->register_sub_file(field.field_id());

  // Only text and JSON fields record more than document ids; a field that is not
  // indexed is written as "basic" when a caller serialises it anyway.
  IndexRecordOption option = IndexRecordOption::Basic;
  if (entry.type() == schema::Type::Text || entry.type() == schema::Type::JsonObject) {
    option = entry.index_record_option().value_or(IndexRecordOption::Basic);
  }

  // Goes straight to the output ahead of any term. The postings counter grows by closed terms'
  // bytes alone, so these eight bytes are not part of the ranges it yields.
  TESSERA_TRY_VOID(postings_out.write_u64_le(total_num_tokens));
  auto dictionary = TESSERA_TRY(termdict::TermDictionaryBuilder::create(term_out));

  float average_fieldnorm = 0.0f;
  // Without norms, or with norms for zero documents, the division is skipped and the average stays
  // 0; the constructor repeats the test and then builds no norm cache.
  if (fieldnorm_reader && fieldnorm_reader->num_docs() != 0) {
    average_fieldnorm = static_cast<float>(total_num_tokens) / static_cast<float>(fieldnorm_reader->num_docs());
  }
  std::optional<PositionSerializer> positions;
  if (schema::has_positions(option)) positions.emplace(positions_out);
  return PostingsSerializer(postings_out, std::move(dictionary), std::move(positions), option,
                            std::move(fieldnorm_reader), average_fieldnorm);
}

IoResult<void> InvertedIndexSerializer::close() && {
  TESSERA_TRY_VOID(std::move(*terms_).close());
  TESSERA_TRY_VOID(std::move(*postings_).close());
  return std::move(*positions_).close();
}

// ---------------------------------------------------------------------------
// PostingsSerializer

PostingsSerializer::PostingsSerializer(common::CountingWriter& output, termdict::TermDictionaryBuilder terms,
                                       std::optional<PositionSerializer> positions, IndexRecordOption option,
                                       std::optional<fieldnorm::FieldNormReader> fieldnorm_reader,
                                       float average_fieldnorm)
    : output_(&output),
      term_dictionary_(std::move(terms)),
      positions_(std::move(positions)),
      option_(option),
      fieldnorm_reader_(std::move(fieldnorm_reader)),
      average_fieldnorm_(average_fieldnorm) {
  // block_max dereferences the norm reader on the strength of this cache being present, so the
  // cache must not be built without a reader.
  if (schema::has_freq(option_) && fieldnorm_reader_ && fieldnorm_reader_->num_docs() != 0) {
    norm_cache_ = scoring::compute_tf_cache(average_fieldnorm_);
  }
}

IoResult<std::uint64_t> PostingsSerializer::new_term(std::span<const std::uint8_t> term_value,
                                                     std::uint32_t /*term_doc_freq*/) {
  if (term_open_) core::abort_with("Called new_term, while the previous term was not closed.");
  // The key goes in first: a refused key leaves the serializer as it was.
  TESSERA_TRY_VOID(term_dictionary_.insert_key(term_value));
  term_open_ = true;
  block_len_ = 0;
  last_doc_encoded_ = 0;
  const std::uint64_t positions_at = positions_ ? positions_->written_bytes() : 0;
  // Both ranges start empty at the current counters; close_term moves their ends once the term's
  // bytes are known.
  current_term_info_ = termdict::TermInfo{0, {written_, written_}, {positions_at, positions_at}};
  return term_count_++;
}

// Documents of a term must come in ascending order, since ids are packed as a sorted sequence
// continuing from the last id of the block before.
void PostingsSerializer::write_doc(std::uint32_t doc, std::uint32_t term_freq,
                                   std::span<const std::uint32_t> position_deltas) {
  // TERMINATED marks the end of every cursor: a document there or beyond could never
  // be read back.
  TESSERA_CHECK(doc < TERMINATED, "Postings serializer: document id at or above TERMINATED");
  ++current_term_info_.doc_freq;
  block_docs_[block_len_] = doc;
  block_freqs_[block_len_] = term_freq;
  ++block_len_;
  // Flushing as soon as the block fills keeps block_len_ below the block length on entry, which is
  // what makes the two array writes above stay in bounds.
  if (block_len_ == bitpacker::POSTINGS_BLOCK_LEN) write_full_block();
  if (positions_) {
    if (position_deltas.size() != term_freq) {
      core::abort_with("Postings serializer: number of positions differs from the term frequency");
    }
    positions_->write_position_delta(position_deltas);
  }
}

// Appends one block to the postings buffer and its entry to the skip buffer. An entry is 5 bytes
// for ids alone (last id, width), 8 with frequencies (width, block maximum) and 12 with positions
// (frequency sum).
void PostingsSerializer::write_full_block() {
  const auto docs = encoder_.compress_block_sorted(block_docs_, last_doc_encoded_);
  postings_buffer_.insert(postings_buffer_.end(), docs.bytes.begin(), docs.bytes.end());
  last_doc_encoded_ = block_docs_.back();
  append_u32_le(skip_buffer_, last_doc_encoded_);
  skip_buffer_.push_back(docs.num_bits);
  if (schema::has_freq(option_)) {
    const auto freqs = encoder_.compress_block_unsorted(block_freqs_);
    postings_buffer_.insert(postings_buffer_.end(), freqs.bytes.begin(), freqs.bytes.end());
    skip_buffer_.push_back(freqs.num_bits);
    if (schema::has_positions(option_)) {
      std::uint32_t sum = 0;
      for (const std::uint32_t tf : block_freqs_) sum += tf;  // wraps, as the reader expects
      append_u32_le(skip_buffer_, sum);
    }
    const auto [fieldnorm_id, tf] = block_max();
    // The frequency has one byte, so it saturates: norm id 12 with frequency 300 gives 12 | (255
    // << 8) = 0xFF0C, stored as 0C FF.
    const auto capped = static_cast<std::uint16_t>(std::min<std::uint32_t>(tf, 255));
    append_u16_le(skip_buffer_, static_cast<std::uint16_t>(fieldnorm_id | (capped << 8)));
  }
  // Reset last, because block_max above walks the first block_len_ entries.
  block_len_ = 0;
}

// Finds the document with the highest BM25 term-frequency factor and returns its norm id and
// frequency, from which a reader can recompute a score bound for the block. Without a norm cache
// it returns zeros.
std::pair<std::uint8_t, std::uint32_t> PostingsSerializer::block_max() const {
  if (!norm_cache_) return {0, 0};
  const fieldnorm::FieldNormReader& reader = *fieldnorm_reader_;
  const scoring::Bm25Cache& norm = *norm_cache_;
  std::uint8_t best_id = 0;
  std::uint32_t best_tf = 0;
  float best = 0.0f;
  for (std::size_t i = 0; i < block_len_; ++i) {
    const std::uint32_t doc = block_docs_[i];
    if (doc >= reader.num_docs()) core::abort_with("Postings serializer: document beyond the field norms");
    const std::uint8_t id = reader.fieldnorm_id(doc);
    const float tf = static_cast<float>(block_freqs_[i]);
    // The term's weight is the same for the whole block and is left out, as it cannot change the
    // winner. With frequency 2 and norm 2 the score is 0.5; with 3 and 1 it is 0.75, so the second
    // document wins.
    const float score = tf / (norm[id] + tf);
    // Not lower (rather than higher) so that ties go to the later document.
    if (i == 0 || !(score < best)) {
      best = score;
      best_id = id;
      best_tf = block_freqs_[i];
    }
  }
  return {best_id, best_tf};
}

// Does nothing when no term is open, which lets close() call it unconditionally.
IoResult<void> PostingsSerializer::close_term() {
  if (!term_open_) return {};
  const std::size_t before = pending_.size();
  // Skip data exists once a full block was written, and the document frequency tells a reader
  // whether to expect it. With 300 documents and positions: VInt 24, two 12-byte entries, two
  // blocks, then a tail of 44.
  if (current_term_info_.doc_freq >= bitpacker::POSTINGS_BLOCK_LEN) {
    common::vint_append(skip_buffer_.size(), pending_);
    pending_.insert(pending_.end(), skip_buffer_.begin(), skip_buffer_.end());
    pending_.insert(pending_.end(), postings_buffer_.begin(), postings_buffer_.end());
    postings_buffer_.clear();
    skip_buffer_.clear();
  }
  if (block_len_ > 0) {
    std::array<std::uint8_t, bitpacker::POSTINGS_BLOCK_LEN * common::VINT_U32_MAX_LEN> scratch;
    // Tail ids continue from the last packed block, or from 0 if there was none. They are copied
    // out before the same scratch array is reused for the frequencies.
    const auto docs =
        common::vint_compress_sorted(std::span(block_docs_.data(), block_len_), last_doc_encoded_, scratch);
    pending_.insert(pending_.end(), docs.begin(), docs.end());
    if (schema::has_freq(option_)) {
      const auto freqs = common::vint_compress_unsorted(std::span(block_freqs_.data(), block_len_), scratch);
      pending_.insert(pending_.end(), freqs.begin(), freqs.end());
    }
    block_len_ = 0;
  }
  written_ += pending_.size() - before;
  current_term_info_.postings_range.end = written_;

  if (positions_) {
    // The positions counter advances when its term is closed, so this precedes reading the range's
    // end, and both ends must be set before the term info enters the dictionary.
    TESSERA_TRY_VOID(positions_->close_term());
    current_term_info_.positions_range.end = positions_->written_bytes();
  }
  TESSERA_TRY_VOID(term_dictionary_.insert_value(current_term_info_));
  term_open_ = false;
  if (pending_.size() >= POSTINGS_PENDING_LIMIT) return write_pending();
  return {};
}

IoResult<void> PostingsSerializer::write_pending() {
  if (pending_.empty()) return {};
  TESSERA_TRY_VOID(output_->write_all(pending_));
  pending_.clear();
  return {};
}

// The last term is closed first because that adds its value to the dictionary, which finish() then
// completes. The positions serializer has a pending buffer of its own and needs a separate flush.
IoResult<void> PostingsSerializer::close() && {
  TESSERA_TRY_VOID(close_term());
  TESSERA_TRY_VOID(write_pending());
  if (positions_) TESSERA_TRY_VOID(positions_->flush());
  TESSERA_TRY_VOID(term_dictionary_.finish());
  postings_buffer_ = {};
  skip_buffer_ = {};
  pending_ = {};
  return {};
}

}  // namespace tessera::postings
