// The opstamps of a fresh segment's documents, by document id.
#pragma once

#include <cstdint>
#include <span>

#include "tessera/core/check.h"
#include "tessera/indexer/stamper.h"

namespace tessera::indexer {

// Either the opstamp of each document (as the segment writer returns them when it
// finishes), or none: every document of the segment is older than any delete
// operation still ahead of the cursor.
class DocOpstampMapping {
 public:
  static DocOpstampMapping none() { return DocOpstampMapping({}, false); }
  // Borrows the list; it must outlive the mapping.
  static DocOpstampMapping with_opstamps(std::span<const Opstamp> opstamps) { return DocOpstampMapping(opstamps, true); }

  // Whether a delete stamped `delete_opstamp` may remove `doc`: the document was
  // added before it.
  bool is_older(std::uint32_t doc, Opstamp delete_opstamp) const {
    if (!has_opstamps_) return true;
    TESSERA_CHECK(doc < opstamps_.size(), "the opstamp mapping has an entry for every document of the segment");
    return opstamps_[doc] < delete_opstamp;
  }

 private:
  DocOpstampMapping(std::span<const Opstamp> opstamps, bool has) : opstamps_(opstamps), has_opstamps_(has) {}
  std::span<const Opstamp> opstamps_;
  bool has_opstamps_;
};

}  // namespace tessera::indexer
