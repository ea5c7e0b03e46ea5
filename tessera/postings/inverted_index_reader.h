// The inverted index of one field of a segment: its term dictionary and the
// postings and positions sub-files the term infos point into.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tessera/core/error.h"
#include "tessera/directory/file_slice.h"
#include "tessera/postings/block_segment_postings.h"
#include "tessera/postings/segment_postings.h"
#include "tessera/schema/field_type.h"
#include "tessera/termdict/term_dictionary.h"
#include "tessera/termdict/term_info.h"

namespace tessera::postings {

class InvertedIndexReader {
 public:
  // Over the field's sub-files: the postings sub-file still starts with its
  // 8-byte token count (fewer bytes: UnexpectedEof); the positions sub-file
  // may be empty.
  static Result<InvertedIndexReader> open(std::shared_ptr<const termdict::TermDictionary> terms,
                                          const directory::FileSlice& postings_sub_file,
                                          directory::FileSlice positions_sub_file,
                                          schema::IndexRecordOption record_option);
  // A field without terms.
  static InvertedIndexReader empty(schema::IndexRecordOption record_option);

  const termdict::TermDictionary& terms() const { return *terms_; }
  std::uint64_t total_num_tokens() const { return total_num_tokens_; }
  schema::IndexRecordOption record_option() const { return record_option_; }
  // The postings slice, after the token count: what postings ranges count in.
  const directory::FileSlice& postings_slice() const { return postings_; }
  const directory::FileSlice& positions_slice() const { return positions_; }

  // The term info of a term's value bytes; none when the term is absent.
  Result<std::optional<termdict::TermInfo>> get_term_info(std::span<const std::uint8_t> term_value) const {
    return terms_->get(term_value);
  }
  // A range outside its slice is DataCorruption.
  Result<BlockSegmentPostings> read_block_postings(const termdict::TermInfo& term_info,
                                                   schema::IndexRecordOption requested_option) const;
  // Positions are opened only when "position" is requested.
  Result<SegmentPostings> read_postings(const termdict::TermInfo& term_info,
                                        schema::IndexRecordOption requested_option) const;
  static BlockSegmentPostings empty_block_postings() { return BlockSegmentPostings::empty(); }

 private:
  InvertedIndexReader(std::shared_ptr<const termdict::TermDictionary> terms, directory::FileSlice postings,
                      directory::FileSlice positions, schema::IndexRecordOption record_option,
                      std::uint64_t total_num_tokens)
      : terms_(std::move(terms)), postings_(std::move(postings)), positions_(std::move(positions)),
        record_option_(record_option), total_num_tokens_(total_num_tokens) {}

  std::shared_ptr<const termdict::TermDictionary> terms_;
  directory::FileSlice postings_;
  directory::FileSlice positions_;
  schema::IndexRecordOption record_option_;
  std::uint64_t total_num_tokens_ = 0;
};

}  // namespace tessera::postings
