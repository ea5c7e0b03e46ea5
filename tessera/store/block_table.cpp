/*
 * Builds the bucket table that find() uses to narrow its search, in one pass over buckets and
 * blocks together.
 */
#include "tessera/store/block_table.h"

#include <algorithm>
#include <bit>

namespace tessera::store {

BlockTable::BlockTable(std::vector<Checkpoint> blocks) : blocks_(std::move(blocks)) {
  doc_ends_.reserve(blocks_.size());
  for (const Checkpoint& c : blocks_) doc_ends_.push_back(c.doc_end);
  // With no blocks, last_doc_end_ stays 0, so find() returns null before it reads bucket_first_.
  if (blocks_.empty()) return;
  last_doc_end_ = doc_ends_.back();
  // The widest buckets that still give two per block: at most four per block.
  const std::uint64_t per_block = last_doc_end_ / (2 * static_cast<std::uint64_t>(blocks_.size()));
  // Rounds down to a power of two: 4 blocks ending at doc 100 give 12, shift 3 and 13 buckets.
  shift_ = per_block == 0 ? 0 : static_cast<unsigned>(std::bit_width(per_block) - 1);
  const std::uint64_t buckets = last_doc_end_ == 0 ? 0 : ((std::uint64_t{last_doc_end_} - 1) >> shift_) + 1;
  bucket_first_.reserve(buckets + 1);
  const std::uint32_t last_block = static_cast<std::uint32_t>(blocks_.size() - 1);
  std::uint32_t block = 0;
  // The extra round gives the last bucket the next entry find() reads.
  for (std::uint64_t b = 0; b <= buckets; ++b) {
    const std::uint64_t first_doc = b << shift_;
    while (block < last_block && doc_ends_[block] <= first_doc) ++block;
    bucket_first_.push_back(block);
  }
}

}  // namespace tessera::store
