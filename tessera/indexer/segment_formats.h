// The engine's own segment serializer: the fast-field, field-norm and postings
// serializers plugged into BasicSegmentSerializer, over the files of a segment
// of an index.
#pragma once

#include <memory>

#include "tessera/core/error.h"
#include "tessera/fastfield/serializer.h"
#include "tessera/fieldnorm/serializer.h"
#include "tessera/index/index.h"
#include "tessera/index/segment_meta.h"
#include "tessera/indexer/segment_serializer.h"
#include "tessera/postings/postings_serializer.h"
#include "tessera/schema/schema.h"

namespace tessera::indexer {

struct SegmentFormats {
  using FastFields = fastfield::FastFieldSerializer;
  using FieldNorms = fieldnorm::FieldNormsSerializer;
  using Postings = postings::InvertedIndexSerializer;

  schema::Schema schema;  // the postings serializer reads each field's options from it

  Result<FastFields> open_fast_fields(WriteHandle fast) const;
  Result<FieldNorms> open_fieldnorms(WriteHandle fieldnorm) const;
  Result<Postings> open_postings(WriteHandle term, WriteHandle idx, WriteHandle pos) const;
};

using SegmentSerializer = BasicSegmentSerializer<SegmentFormats>;

// A segment of an index: its files are managed files of the index's directory,
// named by the segment meta; the index settings decide the store.
class IndexSegment final : public SegmentTarget {
 public:
  IndexSegment(const index::Index& index, index::SegmentMeta meta);

  Result<WriteHandle> open_write(SegmentComponent component) override;
  bool index_is_sorted() const override;
  store::Compressor docstore_compression() const override;

  const index::Index& index() const { return index_; }
  const index::SegmentMeta& meta() const { return meta_; }

 private:
  index::Index index_;  // a clone sharing the files and the schema
  index::SegmentMeta meta_;
};

// Opens every file of a new segment of `index`, for a segment written from
// memory or (is_in_merge) by a merge.
Result<SegmentSerializer> segment_serializer_for_segment(const index::Index& index, index::SegmentMeta meta,
                                                         bool is_in_merge);
// Closes the files in their fixed order; the first error is returned.
IoResult<void> segment_serializer_close(SegmentSerializer serializer);

}  // namespace tessera::indexer
