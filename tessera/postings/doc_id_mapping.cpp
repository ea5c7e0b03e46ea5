/*
 * Builds the inverse of a new-to-old document list and answers lookups in both directions,
 * stopping the program on an id outside the table.
 */
#include "tessera/postings/doc_id_mapping.h"

#include <algorithm>

#include "tessera/core/poison_lock.h"

namespace tessera::postings {

std::uint32_t DocIdMapping::get_new_doc_id(std::uint32_t old_doc) const {
  if (old_doc >= old_to_new_.size()) core::abort_with("document id outside the doc id mapping");
  return old_to_new_[old_doc];
}

std::uint32_t DocIdMapping::get_old_doc_id(std::uint32_t new_doc) const {
  if (new_doc >= new_to_old_.size()) core::abort_with("document id outside the doc id mapping");
  return new_to_old_[new_doc];
}

bool DocIdMapping::is_identity() const noexcept {
  for (std::size_t j = 0; j < new_to_old_.size(); ++j)
    if (new_to_old_[j] != j) return false;
  return new_to_old_.size() == old_to_new_.size();
}

DocIdMapping doc_id_mapping_from_new_to_old(std::vector<std::uint32_t> new_doc_id_to_old) {
  DocIdMapping mapping;
  if (!new_doc_id_to_old.empty()) {
    const std::uint32_t max_doc = *std::max_element(new_doc_id_to_old.begin(), new_doc_id_to_old.end());
    // The list {3, 0} gives four entries, {1, 0, 0, 0}: ids 1 and 2 are missing, yet read like id
    // 3, which really became 0. The size is widened before adding 1, so the largest id cannot
    // wrap.
    mapping.old_to_new_.assign(static_cast<std::size_t>(max_doc) + 1, 0);
    for (std::size_t j = 0; j < new_doc_id_to_old.size(); ++j)
      mapping.old_to_new_[new_doc_id_to_old[j]] = static_cast<std::uint32_t>(j);
  }
  // Moved only now, as the loop above still reads the list.
  mapping.new_to_old_ = std::move(new_doc_id_to_old);
  return mapping;
}

}  // namespace tessera::postings
