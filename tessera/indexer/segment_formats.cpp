/*
 * Connects the generic segment serializer to the files of one index segment. SegmentFormats turns
 * write handles into the format serializers, IndexSegment supplies those handles and the store
 * settings, and segment_serializer_for_segment joins the two.
 */
#include "tessera/indexer/segment_formats.h"

#include "tessera/index/segment_component.h"

namespace tessera::indexer {

Result<SegmentFormats::FastFields> SegmentFormats::open_fast_fields(WriteHandle fast) const {
  return FastFields::from_write(std::move(fast));
}

Result<SegmentFormats::FieldNorms> SegmentFormats::open_fieldnorms(WriteHandle fieldnorm) const {
  return FieldNorms::from_write(std::move(fieldnorm));
}

Result<SegmentFormats::Postings> SegmentFormats::open_postings(WriteHandle term, WriteHandle idx,
                                                               WriteHandle pos) const {
  return postings::open_inverted_index_serializer(std::move(term), std::move(idx), std::move(pos), schema);
}

// Holding its own clone lets the target outlive the Index object the caller passed in.
IndexSegment::IndexSegment(const index::Index& index, index::SegmentMeta meta)
    : index_(index::clone_index(index)), meta_(std::move(meta)) {}

Result<WriteHandle> IndexSegment::open_write(SegmentComponent component) {
  // The file path comes from the meta and the component alone, and a directory error is wrapped as
  // a TesseraError.
  auto handle = index_.directory().open_write(index::segment_file_path(meta_, component));
  if (!handle) return std::unexpected(TesseraError(std::move(handle).error()));
  return WriteHandle(std::move(*handle));
}

bool IndexSegment::index_is_sorted() const { return index_.settings().sort_by_field.has_value(); }

store::Compressor IndexSegment::docstore_compression() const { return index_.settings().docstore_compression; }

Result<SegmentSerializer> segment_serializer_for_segment(const index::Index& index, index::SegmentMeta meta,
                                                         bool is_in_merge) {
  // The serializer shares ownership of the target, so the caller has nothing to keep alive.
  return SegmentSerializer::open(std::make_shared<IndexSegment>(index, std::move(meta)), is_in_merge,
                                 SegmentFormats{index.schema()});
}

// Takes the serializer by value, so it is used up even when closing fails.
IoResult<void> segment_serializer_close(SegmentSerializer serializer) { return std::move(serializer).close(); }

}  // namespace tessera::indexer
