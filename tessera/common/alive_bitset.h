// The live documents of a segment, and the delete file that stores them.
//
// Deletions never rewrite a segment: each delete pass writes a new delete file
// whose bit d is set while document d is alive. Its body (the engine footer
// follows it on disk):
//
//   +----------------+--------------------------------------------------+
//   | max_value u32  | ceil(max_value / 64) words, u64 little-endian     |
//   | little-endian  | word 0 first; bit 0 of a word = its lowest doc id |
//   +----------------+--------------------------------------------------+
//
// Example: max_value 10 with documents 3 and 7 deleted is the word 0x377:
//   0A 00 00 00 | 77 03 00 00 00 00 00 00
//
// Bits at or above max_value are always clear (the set starts full below
// max_value and only loses bits); a file where they are not is rejected.
#pragma once

#include <cstdint>
#include <span>

#include "tessera/common/bitset.h"
#include "tessera/common/owned_bytes.h"
#include "tessera/common/write.h"
#include "tessera/core/error.h"

namespace tessera::common {

// The immutable set of a segment's live document ids. Copies share the bytes;
// any number of threads may read one at once.
class AliveBitSet {
 public:
  using Iterator = ReadOnlyBitSet::Iterator;

  // All max_value documents alive except `deleted` (ids below max_value).
  static AliveBitSet for_test_from_deleted_docs(std::span<const std::uint32_t> deleted, std::uint32_t max_value);
  // A view of an in-memory set (copied).
  static AliveBitSet from_bitset(const BitSet& bitset);

  // Whether doc is alive: one byte load and a shift. Ids at or beyond
  // max_value report false.
  bool is_alive(std::uint32_t doc) const { return bitset_.contains(doc); }
  bool is_deleted(std::uint32_t doc) const { return !is_alive(doc); }
  // Counted once, when the set was built.
  std::uint32_t num_alive_docs() const { return num_alive_docs_; }
  std::uint32_t max_value() const { return bitset_.max_value(); }
  // The alive ids in ascending order (can also skip n of them).
  Iterator iter_alive() const { return bitset_.iter(); }
  const ReadOnlyBitSet& bitset() const { return bitset_; }

 private:
  explicit AliveBitSet(ReadOnlyBitSet bitset);
  friend Result<AliveBitSet> open_alive_bitset(OwnedBytes bytes);
  friend AliveBitSet intersect_alive_bitsets(const AliveBitSet& a, const AliveBitSet& b);

  ReadOnlyBitSet bitset_;
  std::uint32_t num_alive_docs_ = 0;
};

// Writes the body of a delete file, then flushes the writer (which passes its
// buffer on and flushes the file). Does not terminate: the caller does.
IoResult<void> write_alive_bitset(const BitSet& bitset, Write& writer);

// Reads the body of a delete file. A body shorter than 4 bytes, a word count
// other than ceil(max_value / 64), or a bit set at or above max_value is
// DataCorruption.
Result<AliveBitSet> open_alive_bitset(OwnedBytes bytes);

// The documents alive in both sets, recounted. Both must come from the same
// segment (same max_value); anything else stops the program.
AliveBitSet intersect_alive_bitsets(const AliveBitSet& a, const AliveBitSet& b);

}  // namespace tessera::common
