/*
 * Default cursor operations built on doc() and advance() alone, visiting documents one by one.
 */
#include "tessera/postings/doc_set.h"

#include <algorithm>

namespace tessera::postings {

DocId DocSet::seek(DocId target) {
  target = std::min(target, TERMINATED);  // a set stays on TERMINATED once it ends
  // With an unclamped target above TERMINATED the loop below would never end.
  DocId d = doc();
  while (d < target) d = advance();
  return d;
}

std::size_t DocSet::fill_buffer(std::span<DocId> buffer) {
  if (doc() == TERMINATED) return 0;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = doc();
    // With 3 documents left and room for 5, the third advance() ends the set and 3 is returned.
    if (advance() == TERMINATED) return i + 1;
  }
  return buffer.size();
}

std::uint32_t DocSet::count_alive(const common::AliveBitSet& alive_bitset) {
  std::uint32_t n = 0;
  for (DocId d = doc(); d != TERMINATED; d = advance()) {
    if (alive_bitset.is_alive(d)) ++n;
  }
  return n;
}

std::uint32_t DocSet::count_all() {
  std::uint32_t n = 0;
  for (DocId d = doc(); d != TERMINATED; d = advance()) ++n;
  return n;
}

}  // namespace tessera::postings
