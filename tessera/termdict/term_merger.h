// Walks the terms of several dictionaries (one per segment being merged) in one
// sorted pass: each term once, with the ordinal it has in every segment that
// holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/fst/fst_union.h"
#include "tessera/termdict/term_dictionary.h"
#include "tessera/termdict/term_streamer.h"

namespace tessera::termdict {

struct SegmentTermOrdinal {
  std::size_t segment_ord = 0;  // position of the segment's stream in the list given
  TermOrdinal term_ord = 0;
  friend bool operator==(const SegmentTermOrdinal&, const SegmentTermOrdinal&) = default;
};

class TermMerger {
 public:
  // One stream per segment, in segment order.
  static Result<TermMerger> create(std::vector<TermStreamer> streams);

  // Moves to the next term of the union; false once every stream is exhausted.
  Result<bool> advance();

  // The current term and, in increasing segment order, its ordinal in each
  // segment that holds it.
  std::span<const std::uint8_t> key() const { return key_; }
  std::span<const SegmentTermOrdinal> current_pairs() const { return pairs_; }

  const TermDictionary& dictionary(std::size_t segment_ord) const { return dictionaries_[segment_ord]; }
  std::size_t num_segments() const { return dictionaries_.size(); }

 private:
  TermMerger(std::vector<TermDictionary> dictionaries, fst::FstUnion u)
      : dictionaries_(std::move(dictionaries)), union_(std::move(u)) {}

  std::vector<TermDictionary> dictionaries_;
  fst::FstUnion union_;
  std::vector<std::uint8_t> key_;
  std::vector<SegmentTermOrdinal> pairs_;
};

inline Result<TermMerger> merge_term_streams(std::vector<TermStreamer> streams) {
  return TermMerger::create(std::move(streams));
}

}  // namespace tessera::termdict
