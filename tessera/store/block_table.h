// Finds the layer-0 block of a document when the skip index's layer 0 is
// sorted (SkipIndex::sorted_blocks): the first block whose doc end is above
// the document, as bisecting the blocks would find it, in a few steps.
//
// Document ids are cut into buckets of 2^shift ids, two to four buckets to a
// block on average. For each bucket the table keeps the first block whose doc
// end is above the bucket's first id; a document's block lies between its
// bucket's entry and the next bucket's, usually the first or the second of
// them, and is searched for only there:
//
//   doc ends     4   9   10  16
//   shift 1      bucket 0 (docs 0-1) -> block 0, bucket 4 (8-9) -> block 1,
//                bucket 5 (10-11) -> block 3; doc 9 searches blocks 1..3
//                and finds block 2.
//
// A search reads only inside the table and the doc ends, whatever the blocks
// hold: blocks whose doc ends go down give wrong answers, never wild reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessera/store/checkpoint.h"

namespace tessera::store {

class BlockTable {
 public:
  BlockTable() = default;
  // `blocks` in order, their doc ends never going down.
  explicit BlockTable(std::vector<Checkpoint> blocks);

  // The first block whose doc end is above `doc`, or null when there is none.
  const Checkpoint* find(std::uint32_t doc) const {
    if (doc >= last_doc_end_) return nullptr;
    const std::size_t bucket = doc >> shift_;
    const std::size_t from = bucket_first_[bucket];
    return &blocks_[first_above(from, bucket_first_[bucket + 1] + 1 - from, doc)];
  }

  const std::vector<Checkpoint>& blocks() const { return blocks_; }

 private:
  // The first of the `len` (at least one) doc ends from `from` on that is
  // above `doc`, or from + len when none is; a bisection without branches on the data, whose
  // probes are not predictable.
  std::size_t first_above(std::size_t from, std::size_t len, std::uint32_t doc) const {
    const std::uint32_t* first = doc_ends_.data() + from;
    while (len > 1) {
      const std::size_t half = len / 2;
      first += half & (std::size_t{0} - static_cast<std::size_t>(first[half - 1] <= doc));
      len -= half;
    }
    return static_cast<std::size_t>(first - doc_ends_.data()) + (*first <= doc ? 1 : 0);
  }

  std::vector<Checkpoint> blocks_;
  // Doc ends of `blocks_`, apart: what the search reads.
  std::vector<std::uint32_t> doc_ends_;
  // For each bucket, then one past the last: the first block whose doc end is
  // above the bucket's first id (at most the number of blocks - 1).
  std::vector<std::uint32_t> bucket_first_;
  unsigned shift_ = 0;
  std::uint32_t last_doc_end_ = 0;
};

}  // namespace tessera::store
