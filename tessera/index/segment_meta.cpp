/*
 * Builds segment metas and registers them. Records are made by InnerSegmentMeta::make, pass
 * through track, and come back as a SegmentMeta that keeps them listed. The two free functions at
 * the end derive a changed meta by registering a second record under the same id in the same
 * inventory; the old record stays listed until its last holder lets go.
 */
#include "tessera/index/segment_meta.h"

#include "tessera/core/check.h"
#include "tessera/core/debug_fmt.h"

namespace tessera::index {

void DeleteMeta::debug_to(std::string& out) const {
  core::debug_struct(out, "DeleteMeta").field("num_deleted_docs", num_deleted_docs).field("opstamp", opstamp).finish();
}

InnerSegmentMeta InnerSegmentMeta::make(SegmentId id, std::uint32_t max_doc, std::optional<DeleteMeta> deletes,
                                        bool include_temp_doc_store) {
  InnerSegmentMeta meta;
  meta.segment_id = id;
  meta.max_doc = max_doc;
  meta.deletes = deletes;
  // The default member initializer has just allocated this flag, so the store cannot reach any
  // other meta.
  meta.include_temp_doc_store->store(include_temp_doc_store);
  return meta;
}

void InnerSegmentMeta::debug_to(std::string& out) const {
  core::debug_struct(out, "InnerSegmentMeta")
      .field("segment_id", segment_id)
      .field("max_doc", max_doc)
      .field("deletes", deletes)
      .field("include_temp_doc_store", includes_temp_doc_store())
      .finish();
}

SegmentMetaInventory SegmentMeta::inventory() const { return SegmentMetaInventory(tracked_.inventory()); }

void SegmentMeta::debug_to(std::string& out) const {
  out += "Tracked(";
  inner().debug_to(out);
  out += ')';
}

SegmentMetaInventory::SegmentMetaInventory() = default;

SegmentMeta SegmentMetaInventory::new_segment_meta(SegmentId id, std::uint32_t max_doc) const {
  return track(InnerSegmentMeta::make(id, max_doc, std::nullopt, true));
}

SegmentMeta SegmentMetaInventory::track(InnerSegmentMeta inner) const { return SegmentMeta(items_.track(std::move(inner))); }

std::vector<SegmentMeta> SegmentMetaInventory::all() const {
  std::vector<SegmentMeta> metas;
  // Moving the reference hands over the hold that list_live took, so the record cannot leave the
  // listing in between.
  for (auto& tracked : items_.list_live()) metas.push_back(SegmentMeta(std::move(tracked)));
  return metas;
}

std::size_t SegmentMetaInventory::num_live() const { return items_.num_live(); }

void SegmentMetaInventory::wait_until(const std::function<bool(std::size_t)>& done) const { items_.wait_until(done); }

SegmentMeta segment_meta_with_max_doc(const SegmentMeta& meta, std::uint32_t max_doc) {
  if (meta.max_doc() != 0 || meta.has_deletes())
    core::abort_with("segment_meta_with_max_doc: the meta must be that of a new segment (max_doc 0, no deletes)");
  // The new record gets a flag of its own, so clearing the flag on the old meta does not clear it
  // here.
  return meta.inventory().track(InnerSegmentMeta::make(meta.id(), max_doc, std::nullopt, true));
}

SegmentMeta segment_meta_set_deletes(const SegmentMeta& meta, std::uint32_t num_deleted_docs, std::uint64_t opstamp) {
  // Equal counts are allowed: a segment may have all its documents deleted.
  if (num_deleted_docs > meta.max_doc()) core::abort_with("There cannot be more deleted docs than there are docs.");
  // The count replaces the earlier one and is not added to it, so it must be the total: with
  // max_doc 5 and 3 deleted, num_docs is 2. The temporary store flag starts set again, whatever it
  // was in `meta`.
  return meta.inventory().track(
      InnerSegmentMeta::make(meta.id(), meta.max_doc(), DeleteMeta{num_deleted_docs, opstamp}, true));
}

}  // namespace tessera::index
