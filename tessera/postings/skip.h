// Reads a term's skip entries: one per full block of 128 documents.
//
//   last doc u32 LE | doc width u8 | tf width u8 | tf sum u32 LE | fieldnorm id u8 | tf u8
//   (always)          (always)       (freq, pos)   (pos)           (freq, pos)       (freq, pos)
//
// so an entry is 5 ("basic"), 8 ("freq") or 12 ("position") bytes. A stored
// block-max frequency of 255 means "255 or more" and reads as 4294967295.
//
// The reader stands on one block at a time: a bit-packed block while at least
// 128 documents remain, then the VInt tail, then the exhausted state (VInt of 0
// documents, byte offset u64 max, last doc TERMINATED), where it stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "tessera/bitpacker/block_codec.h"
#include "tessera/common/endian.h"
#include "tessera/common/owned_bytes.h"
#include "tessera/postings/doc_set.h"
#include "tessera/schema/field_type.h"

namespace tessera::postings {

struct BlockInfo {
  enum class Kind : std::uint8_t { BitPacked, VInt };
  Kind kind = Kind::VInt;
  // BitPacked.
  std::uint8_t doc_num_bits = 0;
  std::uint8_t tf_num_bits = 0;
  std::uint32_t tf_sum = 0;
  std::uint8_t block_wand_fieldnorm_id = 0;
  std::uint32_t block_wand_term_freq = 0;
  // VInt: documents in the block.
  std::uint32_t num_docs = 0;

  static BlockInfo vint(std::uint32_t num_docs) {
    BlockInfo info;
    info.num_docs = num_docs;
    return info;
  }
  bool is_bitpacked() const { return kind == Kind::BitPacked; }
};

inline constexpr std::uint64_t SKIP_EXHAUSTED_OFFSET = std::numeric_limits<std::uint64_t>::max();

// The bit widths of a run of skip entries (documents' and, with frequencies,
// frequencies'), summed, and the largest of them.
struct SkipWidths {
  std::uint64_t bits = 0;
  std::uint32_t max_width = 0;
};

// Bytes of one skip entry under a field's record option.
constexpr std::size_t skip_entry_len(schema::IndexRecordOption option) noexcept {
  switch (option) {
    case schema::IndexRecordOption::Basic:
      return 5;
    case schema::IndexRecordOption::Freq:
      return 8;
    case schema::IndexRecordOption::Position:
      return 12;
  }
  return 5;
}

// Sums the widths of the n entries at `entries`. The sum is exact only when
// every width is at most 32, which max_width tells.
SkipWidths sum_skip_widths(const std::uint8_t* entries, std::size_t n, schema::IndexRecordOption option);

// Entries between two checkpoints: a far seek sums fewer widths than this.
inline constexpr std::size_t SKIP_CHECKPOINT_STRIDE = 32;

// The widths of entries [0, k * SKIP_CHECKPOINT_STRIDE) summed, for every k up
// to n / SKIP_CHECKPOINT_STRIDE, so that a far seek finds a block's byte
// offset from the nearest checkpoint before it. Lists too short for a seek to
// pass a whole stride have none.
struct SkipCheckpoints {
  std::shared_ptr<const std::vector<std::uint64_t>> bits;
  SkipWidths total;
};
// Reads the entries 32 bytes at a time where the processor has AVX2, unless
// wide_loads is false (for tests, which compare both ways).
SkipCheckpoints skip_checkpoints(const std::uint8_t* entries, std::size_t n, schema::IndexRecordOption option,
                                 bool wide_loads = true);

class SkipReader {
 public:
  // The exhausted reader of a term without documents.
  SkipReader();
  // Over the skip entries of a term with doc_freq documents. The caller has
  // checked that the bytes hold doc_freq / 128 whole entries whose widths are
  // at most 32, and summed them into checkpoints (skip_checkpoints).
  SkipReader(common::OwnedBytes skip_data, std::uint32_t doc_freq, schema::IndexRecordOption field_option,
             std::shared_ptr<const std::vector<std::uint64_t>> checkpoints);

  // Moves to the next block.
  void advance() {
    // Inline for the step from one bit-packed block to another, which a
    // cursor reading every document takes once per 128 of them.
    if (block_info_.is_bitpacked() && remaining_docs_ >= 2 * bitpacker::POSTINGS_BLOCK_LEN) [[likely]] {
      remaining_docs_ -= bitpacker::POSTINGS_BLOCK_LEN;
      byte_offset_ += bitpacker::packed_block_len(block_info_.doc_num_bits + block_info_.tf_num_bits);
      prev_last_doc_in_block_ = last_doc_in_block_;
      read_block_info();
      return;
    }
    advance_to_tail();
  }
  // Advances until the block's last document is >= target; returns whether it
  // moved. The VInt tail's last doc is TERMINATED, so this stops there; a target
  // above TERMINATED seeks TERMINATED.
  bool seek(DocId target);

  std::uint64_t byte_offset() const { return byte_offset_; }
  // The positions of the documents of all blocks before the current one. Moves
  // do not sum the entries' frequency sums (most cursors never read
  // positions): the first call after a move adds those of the blocks passed.
  std::uint64_t position_offset() const {
    const std::uint8_t* current = current_entry();
    if (tf_pending_ != current) add_tf_sums(current);
    return position_offset_;
  }
  DocId last_doc_in_block() const { return last_doc_in_block_; }
  DocId prev_last_doc_in_block() const { return prev_last_doc_in_block_; }
  std::uint32_t remaining_docs() const { return remaining_docs_; }
  const BlockInfo& block_info() const { return block_info_; }

 private:
  // Takes the block of the entry at next_entry_ and steps past it.
  void read_block_info() {
    const std::uint8_t* p = next_entry_;
    BlockInfo info;
    info.kind = BlockInfo::Kind::BitPacked;
    last_doc_in_block_ = common::load_u32_le(p);
    info.doc_num_bits = p[4];
    if (schema::has_freq(option_)) {
      info.tf_num_bits = p[5];
      // The block-max fields close the entry, after the frequency sum.
      const std::size_t end = skip_entry_len(option_);
      if (schema::has_positions(option_)) info.tf_sum = common::load_u32_le(p + 6);
      info.block_wand_fieldnorm_id = p[end - 2];
      info.block_wand_term_freq = p[end - 1] == 255 ? 0xFFFFFFFFu : p[end - 1];
    }
    block_info_ = info;
    next_entry_ = p + skip_entry_len(option_);
  }
  // advance() from the last bit-packed block or the tail.
  void advance_to_tail();
  // The current block's entry; past the last entry once on the VInt tail.
  const std::uint8_t* current_entry() const {
    return block_info_.is_bitpacked() ? next_entry_ - skip_entry_len(option_) : next_entry_;
  }
  // Adds the frequency sums of the entries [tf_pending_, to) to position_offset_.
  void add_tf_sums(const std::uint8_t* to) const;

  // The entries' bytes, which the pointers below point into.
  common::OwnedBytes data_;
  // The first entry, the one after the current block's, and the end of the
  // entries; the checkpoints of the widths before every
  // SKIP_CHECKPOINT_STRIDE-th (null when the list has none).
  const std::uint8_t* entries_begin_ = nullptr;
  const std::uint8_t* next_entry_ = nullptr;
  const std::uint8_t* entries_end_ = nullptr;
  std::shared_ptr<const std::vector<std::uint64_t>> checkpoints_;
  schema::IndexRecordOption option_ = schema::IndexRecordOption::Basic;
  std::uint64_t byte_offset_ = 0;
  // Positions of the blocks before tf_pending_'s entry; the entries from
  // tf_pending_ to the current one are not summed yet.
  mutable std::uint64_t position_offset_ = 0;
  mutable const std::uint8_t* tf_pending_ = nullptr;
  DocId last_doc_in_block_ = TERMINATED;
  DocId prev_last_doc_in_block_ = 0;
  std::uint32_t remaining_docs_ = 0;
  BlockInfo block_info_;
};

}  // namespace tessera::postings
