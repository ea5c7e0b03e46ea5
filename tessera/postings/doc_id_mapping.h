// DocIdMapping: the renumbering of a segment's documents when the index is
// sorted. Entry j of new_doc_id_to_old is the arrival id of the document that
// gets the new id j; entry d of old_doc_id_to_new is the new id of the document
// that arrived as d. Writers that keep per-document data write position j from
// old document new_doc_id_to_old[j]; writers that store document ids translate
// them through old_doc_id_to_new.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessera::postings {

class DocIdMapping {
 public:
  DocIdMapping() = default;

  std::span<const std::uint32_t> new_doc_id_to_old() const noexcept { return new_to_old_; }
  std::span<const std::uint32_t> old_doc_id_to_new() const noexcept { return old_to_new_; }
  std::size_t num_new_doc_ids() const noexcept { return new_to_old_.size(); }
  std::size_t num_old_doc_ids() const noexcept { return old_to_new_.size(); }

  // The new id of old document `old_doc`, which must lie inside the mapping
  // (a document outside it is a broken invariant that stops the program).
  std::uint32_t get_new_doc_id(std::uint32_t old_doc) const;
  std::uint32_t get_old_doc_id(std::uint32_t new_doc) const;

  // True when no document changes its id.
  bool is_identity() const noexcept;

 private:
  friend DocIdMapping doc_id_mapping_from_new_to_old(std::vector<std::uint32_t> new_doc_id_to_old);
  std::vector<std::uint32_t> new_to_old_;
  std::vector<std::uint32_t> old_to_new_;
};

// Takes the list over and builds its inverse: old_doc_id_to_new gets one entry
// per id up to the largest in the list (0 where an id is missing).
DocIdMapping doc_id_mapping_from_new_to_old(std::vector<std::uint32_t> new_doc_id_to_old);

}  // namespace tessera::postings
