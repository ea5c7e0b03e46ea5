// What the term dictionary records for one term: how many documents hold it and
// where its postings and positions lie in the field's postings and positions
// sub-files.
#pragma once

#include <cstdint>

namespace tessera::termdict {

// The rank of a term in its field's dictionary: 0 for the first term inserted,
// counting up in insertion order (which is also byte order).
using TermOrdinal = std::uint64_t;

// A half-open byte range [start, end).
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  std::uint64_t size() const { return end - start; }
  bool empty() const { return start == end; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct TermInfo {
  // Number of documents that contain the term.
  std::uint32_t doc_freq = 0;
  // The term's postings in the field's postings sub-file.
  ByteRange postings_range;
  // The term's positions in the field's positions sub-file; empty when the field
  // records no positions.
  ByteRange positions_range;

  friend bool operator==(const TermInfo&, const TermInfo&) = default;
};

}  // namespace tessera::termdict
