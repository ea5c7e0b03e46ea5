#include "tessera/postings/skip.h"

#include <algorithm>
#include <cstring>

#include "tessera/bitpacker/block_codec.h"

namespace tessera::postings {

using schema::IndexRecordOption;

namespace {

std::uint32_t load_u32_le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

SkipReader::SkipReader() { block_info_ = BlockInfo::vint(0); byte_offset_ = SKIP_EXHAUSTED_OFFSET; }

SkipReader::SkipReader(common::OwnedBytes skip_data, std::uint32_t doc_freq, IndexRecordOption field_option)
    : data_(std::move(skip_data)), option_(field_option), remaining_docs_(doc_freq) {
  block_info_ = BlockInfo::vint(doc_freq);
  if (doc_freq >= bitpacker::POSTINGS_BLOCK_LEN) read_block_info();
}

void SkipReader::read_block_info() {
  const std::uint8_t* p = data_.data();
  BlockInfo info;
  info.kind = BlockInfo::Kind::BitPacked;
  last_doc_in_block_ = load_u32_le(p);
  info.doc_num_bits = p[4];
  switch (option_) {
    case IndexRecordOption::Basic:
      break;
    case IndexRecordOption::Freq:
      info.tf_num_bits = p[5];
      info.block_wand_fieldnorm_id = p[6];
      info.block_wand_term_freq = p[7];
      break;
    case IndexRecordOption::Position:
      info.tf_num_bits = p[5];
      info.tf_sum = load_u32_le(p + 6);
      info.block_wand_fieldnorm_id = p[10];
      info.block_wand_term_freq = p[11];
      break;
  }
  if (info.block_wand_term_freq == 255) info.block_wand_term_freq = 0xFFFFFFFFu;
  block_info_ = info;
  data_.advance(skip_entry_len(option_));
}

void SkipReader::advance() {
  if (!block_info_.is_bitpacked()) {
    remaining_docs_ = 0;
    byte_offset_ = SKIP_EXHAUSTED_OFFSET;
    prev_last_doc_in_block_ = last_doc_in_block_;
    last_doc_in_block_ = TERMINATED;
    block_info_ = BlockInfo::vint(0);
    return;
  }
  remaining_docs_ -= bitpacker::POSTINGS_BLOCK_LEN;
  byte_offset_ += bitpacker::packed_block_len(block_info_.doc_num_bits + block_info_.tf_num_bits);
  position_offset_ += block_info_.tf_sum;
  prev_last_doc_in_block_ = last_doc_in_block_;
  if (remaining_docs_ >= bitpacker::POSTINGS_BLOCK_LEN) {
    read_block_info();
  } else {
    last_doc_in_block_ = TERMINATED;
    block_info_ = BlockInfo::vint(remaining_docs_);
  }
}

bool SkipReader::seek(DocId target) {
  // No block ends beyond TERMINATED, where the exhausted reader stays.
  target = std::min(target, TERMINATED);
  bool moved = false;
  while (last_doc_in_block_ < target) {
    advance();
    moved = true;
  }
  return moved;
}

}  // namespace tessera::postings
