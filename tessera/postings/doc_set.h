// Document-id cursors.
//
// A `DocSet` walks matching document ids in strictly increasing order. It is
// created standing on its first document (or on TERMINATED when it has none)
// and only ever moves forward; once it reports TERMINATED it stays there.
#pragma once

#include <cstdint>
#include <span>

#include "tessera/common/alive_bitset.h"

namespace tessera::postings {

using DocId = std::uint32_t;

// The document id every cursor reports after its last document. Also the filler
// of unused slots in decoded document blocks, so that a search over a full block
// always lands on a real document or on TERMINATED.
inline constexpr DocId TERMINATED = 0x7FFFFFFF;

class DocSet {
 public:
  virtual ~DocSet() = default;

  // Moves to the next document and returns it (TERMINATED when none is left).
  virtual DocId advance() = 0;
  // Moves to the first document >= target and returns it (TERMINATED for a target
  // above it).
  // A target at or below the current document moves nothing.
  virtual DocId seek(DocId target);
  // Writes the current and following documents into `buffer` and returns how
  // many were written; the cursor ends on the first document not written.
  virtual std::size_t fill_buffer(std::span<DocId> buffer);
  // The current document.
  virtual DocId doc() const = 0;
  // An upper estimate of the documents this set yields.
  virtual std::uint32_t size_hint() const = 0;
  // The alive documents from the current one (included) to the end; consumes
  // the cursor.
  virtual std::uint32_t count_alive(const common::AliveBitSet& alive_bitset);
  // All documents from the current one (included) to the end; consumes the cursor.
  virtual std::uint32_t count_all();
};

}  // namespace tessera::postings
