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

// Adds the widths (and, with positions, the frequency sums) of the first n
// entries; one loop per entry size, so that each is unrolled.
template <IndexRecordOption option>
void sum_entries(const std::uint8_t* entries, std::size_t n, std::uint64_t& bits, std::uint64_t& tf_sum) {
  constexpr std::size_t entry = skip_entry_len(option);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = entries + i * entry;
    bits += p[4];
    if constexpr (option != IndexRecordOption::Basic) bits += p[5];
    if constexpr (option == IndexRecordOption::Position) tf_sum += load_u32_le(p + 6);
  }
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
  if (last_doc_in_block_ >= target) return false;
  // Only a bit-packed block ends below TERMINATED, so the reader stands on
  // one, and data_ holds the entries of the full blocks after it. Their last
  // documents ascend: count those that end below target, by doubling steps
  // (most seeks land a block or two ahead) then bisection, and step over the
  // current block and them at once.
  const std::size_t entry = skip_entry_len(option_);
  const std::uint8_t* entries = data_.data();
  const std::size_t following = data_.len() / entry;
  auto ends_below = [&](std::size_t i) { return load_u32_le(entries + i * entry) < target; };
  std::size_t lo = 0;
  std::size_t hi = 1;
  while (hi <= following && ends_below(hi - 1)) {
    lo = hi;
    hi *= 2;
  }
  hi = std::min(hi - 1, following);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (ends_below(mid)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const std::size_t skipped = lo;
  // The widths and frequency sums of the blocks stepped over.
  std::uint64_t bits = std::uint64_t{block_info_.doc_num_bits} + block_info_.tf_num_bits;
  std::uint64_t tf_sum = block_info_.tf_sum;
  switch (option_) {
    case IndexRecordOption::Basic:
      sum_entries<IndexRecordOption::Basic>(entries, skipped, bits, tf_sum);
      break;
    case IndexRecordOption::Freq:
      sum_entries<IndexRecordOption::Freq>(entries, skipped, bits, tf_sum);
      break;
    case IndexRecordOption::Position:
      sum_entries<IndexRecordOption::Position>(entries, skipped, bits, tf_sum);
      break;
  }
  byte_offset_ += bits * bitpacker::packed_block_len(1);
  position_offset_ += tf_sum;
  prev_last_doc_in_block_ = skipped == 0 ? last_doc_in_block_ : load_u32_le(entries + (skipped - 1) * entry);
  remaining_docs_ -= static_cast<std::uint32_t>((skipped + 1) * bitpacker::POSTINGS_BLOCK_LEN);
  data_.advance(skipped * entry);
  if (skipped < following) {
    read_block_info();
  } else {
    last_doc_in_block_ = TERMINATED;
    block_info_ = BlockInfo::vint(remaining_docs_);
  }
  return true;
}

}  // namespace tessera::postings
