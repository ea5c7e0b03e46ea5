// Writes a segment's inverted index: per field, the term dictionary entry, the
// postings (".idx") and the positions (".pos") of every term.
//
// Field sub-file of ".idx" (composite key (field, 0)):
//
//   +------------------------------+---------------------------------------+
//   | total_num_tokens u64 LE      | the postings of each term, back to     |
//   | (not counted in any range)   | back, in term dictionary order         |
//   +------------------------------+---------------------------------------+
//
// Postings of one term, doc_freq = 128 * B + T (T < 128):
//
//   [VInt skip length][B skip entries]   only when B > 0
//   B full blocks:  packed doc ids (sorted, from the previous block's last doc,
//                   or 0), then packed term frequencies unless "basic"
//   tail (T > 0):   sorted VInt run of the doc ids (from the last full block's
//                   last doc, or 0), then unsorted VInt run of the
//                   frequencies unless "basic"
//
// Skip entry, one per full block (5, 8 or 12 bytes by record option):
//
//   last doc u32 LE | doc width u8 | tf width u8 (freq, position)
//   | tf sum u32 LE (position) | block-max fieldnorm id u8, min(tf, 255) u8
//                                (freq, position; one u16 LE, id low byte)
//
// e.g. docs 5, 9, 20 with tf 1, 2, 1 ("freq"): 85 84 8B | 81 82 81.
//
// The block-max pair names the block's document with the highest BM25 term
// factor tf / (norm[id] + tf) (the later one on ties), so that search can skip
// blocks that cannot reach its threshold.
//
// Calling order: open_field_postings_serializer for each field in increasing
// field number; per term in increasing byte order new_term, write_doc for each
// document in increasing id, close_term; then close the field's serializer;
// finally close the inverted index serializer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tessera/bitpacker/block_codec.h"
#include "tessera/common/counting_writer.h"
#include "tessera/core/error.h"
#include "tessera/directory/composite_file.h"
#include "tessera/fieldnorm/reader.h"
#include "tessera/postings/position_serializer.h"
#include "tessera/scoring/bm25.h"
#include "tessera/schema/field.h"
#include "tessera/schema/field_type.h"
#include "tessera/schema/schema.h"
#include "tessera/termdict/term_dictionary.h"
#include "tessera/termdict/term_info.h"

namespace tessera::postings {

class PostingsSerializer;

// One per segment being written: the ".term", ".idx" and ".pos" composites.
class InvertedIndexSerializer {
 public:
  InvertedIndexSerializer(InvertedIndexSerializer&&) noexcept = default;
  InvertedIndexSerializer& operator=(InvertedIndexSerializer&&) noexcept = default;

  // Starts field `field`: registers its sub-file in the three composites and
  // writes its token count. The returned serializer writes into this one and
  // must be closed before the next field is opened and before this one closes.
  IoResult<PostingsSerializer> open_field_postings_serializer(
      schema::Field field, std::uint64_t total_num_tokens, std::optional<fieldnorm::FieldNormReader> fieldnorm_reader);

  // Closes the terms, postings and positions composites in that order; the
  // first error is returned and the rest are dropped unfinished.
  IoResult<void> close() &&;

 private:
  friend Result<InvertedIndexSerializer> open_inverted_index_serializer(
      std::unique_ptr<common::TerminatingWrite>, std::unique_ptr<common::TerminatingWrite>,
      std::unique_ptr<common::TerminatingWrite>, schema::Schema);

  InvertedIndexSerializer(std::unique_ptr<directory::CompositeWrite> terms,
                          std::unique_ptr<directory::CompositeWrite> postings,
                          std::unique_ptr<directory::CompositeWrite> positions, schema::Schema schema)
      : terms_(std::move(terms)), postings_(std::move(postings)), positions_(std::move(positions)),
        schema_(std::move(schema)) {}

  // Held by pointer: the field serializers keep references to their writers.
  std::unique_ptr<directory::CompositeWrite> terms_;
  std::unique_ptr<directory::CompositeWrite> postings_;
  std::unique_ptr<directory::CompositeWrite> positions_;
  schema::Schema schema_;
};

// Over the write handles of the segment's ".term", ".idx" and ".pos" files.
Result<InvertedIndexSerializer> open_inverted_index_serializer(std::unique_ptr<common::TerminatingWrite> terms,
                                                               std::unique_ptr<common::TerminatingWrite> postings,
                                                               std::unique_ptr<common::TerminatingWrite> positions,
                                                               schema::Schema schema);

// Writes the terms of one field. Movable, one owner.
class PostingsSerializer {
 public:
  PostingsSerializer(PostingsSerializer&&) noexcept = default;
  PostingsSerializer& operator=(PostingsSerializer&&) noexcept = default;

  // Opens a term; its value bytes are the term without its 5-byte header.
  // Returns the number of terms opened before this one. Calling it while a
  // term is open is a programming error that stops the program.
  IoResult<std::uint64_t> new_term(std::span<const std::uint8_t> term_value, std::uint32_t term_doc_freq);
  // Adds a document of the open term (ids strictly increasing, below TERMINATED:
  // others stop the program). With the
  // option "position", `position_deltas` holds exactly term_freq deltas;
  // otherwise it is ignored.
  void write_doc(std::uint32_t doc, std::uint32_t term_freq, std::span<const std::uint32_t> position_deltas);
  // Writes the open term's postings and positions and records its TermInfo.
  // Does nothing when no term is open.
  IoResult<void> close_term();

  // Closes the open term, flushes the positions and finishes the term
  // dictionary.
  IoResult<void> close() &&;

  schema::IndexRecordOption record_option() const { return option_; }

 private:
  friend class InvertedIndexSerializer;
  PostingsSerializer(common::CountingWriter& output, termdict::TermDictionaryBuilder terms,
                     std::optional<PositionSerializer> positions, schema::IndexRecordOption option,
                     std::optional<fieldnorm::FieldNormReader> fieldnorm_reader, float average_fieldnorm);

  void write_full_block();
  // Hands the pending bytes to the output.
  IoResult<void> write_pending();
  // The (fieldnorm id, tf) of the block's best BM25 term factor.
  std::pair<std::uint8_t, std::uint32_t> block_max() const;

  common::CountingWriter* output_;
  termdict::TermDictionaryBuilder term_dictionary_;
  std::optional<PositionSerializer> positions_;
  schema::IndexRecordOption option_;
  std::optional<fieldnorm::FieldNormReader> fieldnorm_reader_;
  float average_fieldnorm_ = 0.0f;
  // The normaliser table, when block maxima are computed (option not "basic",
  // a field-norm reader covering at least one document). It depends on the
  // field only, so it is built once, not per term.
  std::optional<scoring::Bm25Cache> norm_cache_;
  bitpacker::BlockEncoder encoder_;

  std::uint64_t written_ = 0;
  std::array<std::uint32_t, bitpacker::POSTINGS_BLOCK_LEN> block_docs_{};
  std::array<std::uint32_t, bitpacker::POSTINGS_BLOCK_LEN> block_freqs_{};
  std::size_t block_len_ = 0;
  std::uint32_t last_doc_encoded_ = 0;
  // The open term's full blocks and their skip entries.
  std::vector<std::uint8_t> postings_buffer_;
  std::vector<std::uint8_t> skip_buffer_;
  // Closed terms' postings not yet written to the output; close writes them.
  std::vector<std::uint8_t> pending_;

  termdict::TermInfo current_term_info_;
  std::uint64_t term_count_ = 0;
  bool term_open_ = false;
};

}  // namespace tessera::postings
