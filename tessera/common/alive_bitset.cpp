/*
 * Builds, stores and reloads the set of a segment's live documents. Building from memory, opening
 * a file and intersecting all end in the private constructor, which takes over a read-only bitset
 * and caches its count. Malformed file bytes come back as an error, while intersecting sets of
 * different sizes aborts.
 */
#include "tessera/common/alive_bitset.h"

#include <fmt/format.h>

#include "tessera/core/check.h"

namespace tessera::common {

AliveBitSet::AliveBitSet(ReadOnlyBitSet bitset) : bitset_(std::move(bitset)) {
  // At most max_value bits are set, so the count fits in 32 bits.
  num_alive_docs_ = static_cast<std::uint32_t>(bitset_.len());
}

AliveBitSet AliveBitSet::from_bitset(const BitSet& bitset) {
  return AliveBitSet(ReadOnlyBitSet::from(bitset));
}

AliveBitSet AliveBitSet::for_test_from_deleted_docs(std::span<const std::uint32_t> deleted,
                                                    std::uint32_t max_value) {
  BitSet bitset = bitset_with_max_full(max_value);
  for (std::uint32_t doc : deleted) bitset.remove(doc);
  return from_bitset(bitset);
}

IoResult<void> write_alive_bitset(const BitSet& bitset, Write& writer) {
  // serialize writes max_value and the words, then flushes.
  return bitset.serialize(writer);
}

Result<AliveBitSet> open_alive_bitset(OwnedBytes bytes) {
  if (bytes.len() < 4) {
    return std::unexpected(TesseraError::data_corruption(
        fmt::format("delete file of {} bytes is too short for its document count", bytes.len())));
  }
  // Assembled byte by byte, so the result does not depend on the host's byte order.
  const std::uint32_t max_value = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                  std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
  const std::size_t word_bytes = bytes.len() - 4;
  const std::uint32_t expected_words = num_words_for(max_value);
  // The remainder test catches a partial trailing word, which the division alone would round away.
  // Ten documents need one word, so their body is 12 bytes.
  if (word_bytes % 8 != 0 || word_bytes / 8 != expected_words) {
    return std::unexpected(TesseraError::data_corruption(
        fmt::format("delete file holds {} word bytes where {} documents need {} words", word_bytes, max_value,
                    expected_words)));
  }
  auto bitset = ReadOnlyBitSet::open(std::move(bytes));
  if (!bitset) return std::unexpected(TesseraError::data_corruption(bitset.error().message()));
  // Bits beyond max_value would make the alive count exceed the document count.
  if (max_value % 64 != 0) {
    // A nonzero remainder implies at least one document, so expected_words - 1 cannot wrap. With
    // max_value 10 the shift drops bits 0 to 9: 0x377 leaves 0 and passes, 0x400 leaves 1 and is
    // rejected.
    const std::uint64_t last = bitset->word(expected_words - 1);
    if ((last >> (max_value % 64)) != 0) {
      return std::unexpected(TesseraError::data_corruption(
          fmt::format("delete file marks documents at or beyond its document count {} as alive", max_value)));
    }
  }
  return AliveBitSet(std::move(*bitset));
}

AliveBitSet intersect_alive_bitsets(const AliveBitSet& a, const AliveBitSet& b) {
  if (a.max_value() != b.max_value()) {
    core::abort_with(fmt::format("intersecting alive sets of {} and {} documents", a.max_value(), b.max_value()));
  }
  // The two cached counts cannot give the size of the overlap, so the constructor counts the
  // result afresh.
  return AliveBitSet(intersect_bitsets(a.bitset(), b.bitset()));
}

}  // namespace tessera::common
