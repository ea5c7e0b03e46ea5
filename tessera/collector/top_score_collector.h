// TopScoreCollector: the k best documents of a search by score.
//
// Rank order: the higher score first; equal scores, or scores that cannot be
// compared (NaN), by the smaller document (within a segment the smaller doc id,
// across segments the smaller (segment ordinal, doc id) address). Each segment
// keeps a bounded heap whose worst entry sits on top; its score is the
// threshold fed back to the weight's pruning loop, so only documents strictly
// above it are offered. Deleted documents are never collected and never move
// the threshold; a document scoring NaN or not above the lowest finite float
// (-inf) never reaches the heap.
//
//   auto hits = searcher.search(query, TopScoreCollector::with_limit(20));
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/query/weight.h"
#include "tessera/reader/searcher.h"
#include "tessera/reader/segment_reader.h"

namespace tessera::collector {

using query::DocId;
using query::Score;
using reader::DocAddress;

// A hit within one segment.
struct ScoredDoc {
  Score score;
  DocId doc;
  friend bool operator==(const ScoredDoc&, const ScoredDoc&) = default;
};

// A hit within the searcher.
struct ScoredAddress {
  Score score;
  DocAddress address;
  friend bool operator==(const ScoredAddress&, const ScoredAddress&) = default;
};

class TopScoreCollector {
 public:
  using Fruit = std::vector<ScoredAddress>;

  // A limit of 0 stops the program: "Limit must be strictly greater than 0.".
  static TopScoreCollector with_limit(std::size_t limit);
  // Skips the `offset` best hits before the `limit` returned ones.
  TopScoreCollector and_offset(std::size_t offset) const;

  std::size_t limit() const { return limit_; }
  std::size_t offset() const { return offset_; }
  bool requires_scoring() const { return true; }

  // The segment's best hits, best first, at most limit + offset of them. Any limit
  // is answered: memory follows the hits found, not the limit.
  Result<Fruit> collect_segment(const query::Weight& weight, std::uint32_t segment_ord,
                                const reader::SegmentReader& reader) const;
  // The per-segment lists, in segment order, merged into the best `limit` hits
  // after the first `offset`.
  Fruit merge_fruits(std::vector<Fruit> segment_fruits) const;

 private:
  TopScoreCollector(std::size_t limit, std::size_t offset) : limit_(limit), offset_(offset) {}
  // The hits a heap keeps: limit + offset, held at the largest size when the sum
  // overflows (no index holds that many).
  std::size_t capacity() const;
  std::size_t limit_;
  std::size_t offset_;
};

}  // namespace tessera::collector
