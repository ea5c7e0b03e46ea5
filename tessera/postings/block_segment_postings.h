// Decodes a term's postings one block of 128 documents at a time.
//
// The bytes are those the postings serializer wrote for the term (see
// postings_serializer.h): optional skip entries, full bit-packed blocks, then
// the VInt tail. Everything that locates a block is checked when the postings
// are opened, so moving through them later needs no error path.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "tessera/bitpacker/block_codec.h"
#include "tessera/common/owned_bytes.h"
#include "tessera/core/error.h"
#include "tessera/fieldnorm/reader.h"
#include "tessera/postings/doc_set.h"
#include "tessera/postings/skip.h"
#include "tessera/scoring/bm25.h"
#include "tessera/schema/field_type.h"

namespace tessera::postings {

// How term frequencies are handled by a cursor.
enum class FreqDecoding : std::uint8_t {
  NoFreq,    // the field records none
  SkipFreq,  // recorded, not requested: stepped over, never decoded
  ReadFreq,  // decoded with the documents
};

// Stands in the slot after a block's 128th, so that a cursor stepping through
// slots notices the end of the block by the value it loads.
inline constexpr DocId BLOCK_END = 0xFFFFFFFF;

class BlockSegmentPostings {
 public:
  // The postings of a term with doc_freq documents, from its postings bytes.
  // Skip data or blocks that do not fit the bytes, widths above 32 or a cut
  // tail are refused (I/O error for a cut skip length, DataCorruption for the
  // rest).
  static Result<BlockSegmentPostings> open(std::uint32_t doc_freq, common::OwnedBytes postings_bytes,
                                           schema::IndexRecordOption field_option,
                                           schema::IndexRecordOption requested_option);
  // Postings without documents (a term absent from the segment).
  static BlockSegmentPostings empty();

  // The documents of the current block (empty once exhausted).
  std::span<const DocId> docs() const { return {docs_.data(), doc_len_}; }
  // All 128 slots; those past the block's documents hold TERMINATED.
  std::span<const DocId, bitpacker::POSTINGS_BLOCK_LEN> doc_slots() const {
    return std::span<const DocId, bitpacker::POSTINGS_BLOCK_LEN>(docs_.data(), bitpacker::POSTINGS_BLOCK_LEN);
  }
  // Slot 0 to 128 + LOOKAHEAD - 1; slots 128 on always hold BLOCK_END.
  DocId doc(std::size_t slot) const { return docs_[slot]; }
  // Slots a seek compares with its target at once, from the one after the
  // current slot on.
  static constexpr std::size_t LOOKAHEAD = 8;
  // How many of the LOOKAHEAD slots from `from` (at most 128) hold documents
  // below target: the first ones, as the slots ascend (BLOCK_END included).
  std::size_t slots_below(std::size_t from, DocId target) const {
    using SlotLanes = std::uint32_t __attribute__((vector_size(16)));
    static_assert(LOOKAHEAD == 8);
    SlotLanes a, b;
    std::memcpy(&a, docs_.data() + from, sizeof a);
    std::memcpy(&b, docs_.data() + from + 4, sizeof b);
    const SlotLanes t = SlotLanes{} + target;
    // Each lane is -1 where the slot is below target: -2 to 0 per lane.
    auto below = (a < t) + (b < t);
    below += __builtin_shufflevector(below, below, 2, 3, 0, 1);
    below += __builtin_shufflevector(below, below, 1, 0, 3, 2);
    return static_cast<std::size_t>(-below[0]);
  }
  std::size_t block_len() const { return doc_len_; }
  // The frequencies of the current block (meaningful with ReadFreq; without
  // it every slot holds 1 and stays so).
  std::span<const std::uint32_t> freqs() const { return {freqs_.data(), freq_len_}; }
  std::uint32_t freq(std::size_t slot) const { return freqs_[slot]; }
  // All 128 frequency slots, 16-byte aligned; those past the block's
  // documents hold no frequency of theirs.
  std::span<const std::uint32_t, bitpacker::POSTINGS_BLOCK_LEN> freqs_of_slots() const { return freqs_; }
  // No frequency of the block has more bits than this (32 when not known).
  std::uint32_t freq_num_bits() const { return freq_num_bits_; }

  std::uint32_t doc_freq() const { return doc_freq_; }
  FreqDecoding freq_decoding() const { return freq_decoding_; }
  const SkipReader& skip_reader() const { return skip_reader_; }
  DocId last_doc_in_block() const { return skip_reader_.last_doc_in_block(); }
  // Positions of all documents before the skip reader's block, which is the
  // block in the buffers except after a shallow seek.
  std::uint64_t position_offset() const { return skip_reader_.position_offset(); }

  // Moves to the next block and decodes it.
  void advance() {
    skip_reader_.advance();
    block_max_score_cache_.reset();
    load_block();
  }
  // Moves to the block that may hold target (skipping whole blocks undecoded)
  // and decodes it.
  void seek_block(DocId target) {
    if (skip_reader_.seek(target)) block_max_score_cache_.reset();
    load_block();
  }
  // Moves the skip reader only: the buffers keep the block they hold. Only a
  // seek_block may follow, which decodes the block the skip reader stands on;
  // advance() would move on from the skip reader's block, not the buffers'.
  void shallow_seek(DocId target) {
    if (skip_reader_.seek(target)) block_max_score_cache_.reset();
  }
  // Decodes the block the skip reader stands on, unless it is in the buffers.
  void load_block() {
    const std::uint32_t block = skip_reader_.remaining_docs();
    if (block == loaded_block_) return;
    const BlockInfo& info = skip_reader_.block_info();
    if (!info.is_bitpacked()) [[unlikely]] {
      load_tail();
      return;
    }
    // Opening checked that every width is at most 32 and that the blocks
    // lie in data_.
    loaded_block_ = block;
    const std::uint8_t* packed = data_.data() + skip_reader_.byte_offset();
    packer_.block_decompress_sorted_unchecked(skip_reader_.prev_last_doc_in_block(), packed, docs_.data(),
                                              info.doc_num_bits);
    doc_len_ = bitpacker::POSTINGS_BLOCK_LEN;
    if (freq_decoding_ == FreqDecoding::ReadFreq) {
      packer_.block_decompress_unchecked(packed + bitpacker::packed_block_len(info.doc_num_bits), freqs_.data(),
                                         info.tf_num_bits);
      freq_len_ = bitpacker::POSTINGS_BLOCK_LEN;
      freq_num_bits_ = info.tf_num_bits;
    } else {
      freq_num_bits_ = 32;
    }
  }
  bool block_is_loaded() const { return loaded_block_ == skip_reader_.remaining_docs(); }
  // Which block the buffers hold, as the documents remaining from its start on:
  // unlike the byte offset, that differs from one block to the next even when a
  // (damaged) block of width 0 takes no bytes.
  std::uint64_t loaded_block() const { return loaded_block_; }
  // No block: the state before the first block is decoded.
  static constexpr std::uint64_t NO_BLOCK_LOADED = std::numeric_limits<std::uint64_t>::max();

  // An upper bound of the BM25 score of the documents of the current block.
  scoring::Score block_max_score(const fieldnorm::FieldNormReader& fieldnorm_reader,
                               const scoring::Bm25Weight& bm25_weight);

 private:
  BlockSegmentPostings() = default;
  // load_block() for the VInt tail or the exhausted postings.
  void load_tail();
  void fill_docs(DocId value) {
    std::fill_n(docs_.begin(), bitpacker::POSTINGS_BLOCK_LEN, value);
    std::fill(docs_.begin() + bitpacker::POSTINGS_BLOCK_LEN, docs_.end(), BLOCK_END);
  }

  // 128 slots and the BLOCK_END sentinels behind them, as many as a look
  // ahead from slot 128 reads. First, and so is the cursor's slot in
  // SegmentPostings: the loops that step through them address both with
  // short offsets.
  alignas(16) std::array<DocId, bitpacker::POSTINGS_BLOCK_LEN + LOOKAHEAD> docs_;
  alignas(16) std::array<std::uint32_t, bitpacker::POSTINGS_BLOCK_LEN> freqs_;
  std::optional<scoring::Score> block_max_score_cache_;
  SkipReader skip_reader_;
  std::size_t doc_len_ = 0;
  std::size_t freq_len_ = 0;
  std::uint8_t freq_num_bits_ = 32;
  common::OwnedBytes data_;
  std::uint64_t loaded_block_ = NO_BLOCK_LOADED;
  std::uint32_t doc_freq_ = 0;
  FreqDecoding freq_decoding_ = FreqDecoding::NoFreq;
  bitpacker::BlockBitPacker packer_;
};

}  // namespace tessera::postings
