/*
 * Ties a segment's meta to an index handle of its own, so files open by component and not by path.
 * Changing a segment means building another one: the with_ methods pass meta_ through
 * segment_meta.cpp and wrap the new record, leaving this object as it was. Directory errors come
 * back converted to TesseraError.
 */
#include "tessera/index/segment.h"

namespace tessera::index {

Segment::Segment(const Index& index, SegmentMeta meta)
    : index_(std::make_unique<Index>(clone_index(index))), meta_(std::move(meta)) {}

// The source must not be moved from: a move leaves index_ null, and it is dereferenced here.
Segment::Segment(const Segment& other)
    : index_(std::make_unique<Index>(clone_index(*other.index_))), meta_(other.meta_) {}

Segment& Segment::operator=(const Segment& other) {
  if (this != &other) {
    index_ = std::make_unique<Index>(clone_index(*other.index_));
    meta_ = other.meta_;
  }
  return *this;
}

Result<directory::FileSlice> Segment::open_read(SegmentComponent component) const {
  auto slice = index_->directory().open_read(relative_path(component));
  if (!slice) return std::unexpected(TesseraError(std::move(slice).error()));
  return std::move(*slice);
}

Result<directory::WritePtr> Segment::open_write(SegmentComponent component) const {
  auto handle = index_->directory().open_write(relative_path(component));
  if (!handle) return std::unexpected(TesseraError(std::move(handle).error()));
  return std::move(*handle);
}

Segment Segment::with_max_doc(std::uint32_t max_doc) const {
  return Segment(*index_, segment_meta_with_max_doc(meta_, max_doc));
}

Segment Segment::with_delete_meta(std::uint32_t num_deleted_docs, std::uint64_t opstamp) const {
  return Segment(*index_, segment_meta_set_deletes(meta_, num_deleted_docs, opstamp));
}

Result<Segment> create_segment(const Index& index) {
  auto id = SegmentId::generate_random();
  if (!id) return std::unexpected(TesseraError(std::move(id).error()));
  // The Segment takes over the only reference to the new meta, so the inventory lists it while
  // this value or a copy lives.
  return Segment(index, index.inventory().new_segment_meta(*id, 0));
}

Result<std::vector<SegmentMeta>> load_segment_metas(const Index& index) {
  auto metas = index.load_metas();
  if (!metas) return std::unexpected(std::move(metas).error());
  return std::move(metas->segments);
}

}  // namespace tessera::index
