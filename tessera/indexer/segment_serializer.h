// SegmentSerializer: opens every component file of a new segment, hands out the
// serializers that write them, and closes them in a fixed order.
//
//   open:  store (".store", or ".store.temp" for a sorted index written from
//          memory), ".fast", ".fieldnorm", ".term", ".idx", ".pos"
//   close: field norms (unless taken out), fast fields, postings (".term",
//          ".idx", ".pos"), store
//
// The first failure ends either sequence and is returned; what was opened and
// not yet closed is released without being completed (its files get no footer
// and are left to the managed directory's garbage collection).
//
// The segment writer and the merger both write through it. The files come from
// a SegmentTarget: the segment of an index in production, a recording fake in
// the tests of the order above.
//
// One serializer belongs to one thread (the worker or the merge thread that
// writes the segment).
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "tessera/common/write.h"
#include "tessera/core/error.h"
#include "tessera/directory/file_slice.h"
#include "tessera/fastfield/serializer.h"
#include "tessera/fieldnorm/serializer.h"
#include "tessera/index/segment.h"
#include "tessera/index/segment_component.h"
#include "tessera/postings/postings_serializer.h"
#include "tessera/schema/schema.h"
#include "tessera/store/compressors.h"
#include "tessera/store/store_writer.h"

namespace tessera::indexer {

using WriteHandle = std::unique_ptr<common::TerminatingWrite>;

using index::SegmentComponent;

// The store file of a new segment: the temporary one when the index is sorted
// and the segment comes from memory (its documents are re-sorted into ".store"
// when it is finished), ".store" for every merge and every unsorted index.
SegmentComponent store_file_for(bool index_is_sorted, bool is_in_merge) noexcept;

// What the serializer needs of the segment being written.
class SegmentTarget {
 public:
  virtual ~SegmentTarget() = default;
  // Creates a file of the segment for writing (a managed file that gets the
  // engine footer when terminated); fails with the open-write error.
  virtual Result<WriteHandle> open_write(SegmentComponent component) = 0;
  // Opens a file of the segment that is already written (the field norms the
  // postings are then written against).
  virtual Result<directory::FileSlice> open_read(SegmentComponent component) const = 0;
  // The schema the postings are written under (each field's record option).
  virtual const schema::Schema& schema() const = 0;
  // Whether the index settings name a sort field.
  virtual bool index_is_sorted() const = 0;
  // The document store compression of the index settings.
  virtual store::Compressor docstore_compression() const = 0;
};

// The target of a segment of an index: its files are managed files of the
// index's directory, named by the segment meta; the index settings decide the
// store.
std::shared_ptr<SegmentTarget> segment_target(index::Segment segment);

class SegmentSerializer {
 public:
  // Opens the segment's files in their fixed order (see the top of this file).
  static Result<SegmentSerializer> open(std::shared_ptr<SegmentTarget> target, bool is_in_merge);
  static Result<SegmentSerializer> open(index::Segment segment, bool is_in_merge) {
    return open(segment_target(std::move(segment)), is_in_merge);
  }

  SegmentSerializer(SegmentSerializer&&) noexcept = default;
  SegmentSerializer& operator=(SegmentSerializer&&) noexcept = default;

  SegmentTarget& target() { return *target_; }
  const SegmentTarget& target() const { return *target_; }
  store::StoreWriter& store_writer() { return *store_writer_; }
  const store::StoreWriter& store_writer() const { return *store_writer_; }
  // Puts another store writer in place (a sorted segment's final ".store");
  // returns the one it replaces, which the caller closes.
  store::StoreWriter replace_store_writer(store::StoreWriter writer);
  fastfield::FastFieldSerializer& fast_field_serializer() { return *fast_fields_; }
  postings::InvertedIndexSerializer& postings_serializer() { return *postings_; }
  // Takes the field-norm serializer out (once); whoever takes it closes it.
  std::optional<fieldnorm::FieldNormsSerializer> extract_fieldnorms_serializer() {
    return std::exchange(fieldnorms_, std::nullopt);
  }

  // Closes every component still held, in the fixed order; the serializer is
  // spent afterwards, whatever the outcome.
  IoResult<void> close() &&;

 private:
  SegmentSerializer(std::shared_ptr<SegmentTarget> target, store::StoreWriter store,
                    fastfield::FastFieldSerializer fast, fieldnorm::FieldNormsSerializer fieldnorms,
                    postings::InvertedIndexSerializer postings)
      : target_(std::move(target)),
        store_writer_(std::move(store)),
        fast_fields_(std::move(fast)),
        fieldnorms_(std::move(fieldnorms)),
        postings_(std::move(postings)) {}

  IoResult<void> close_in_order();

  std::shared_ptr<SegmentTarget> target_;
  std::optional<store::StoreWriter> store_writer_;
  std::optional<fastfield::FastFieldSerializer> fast_fields_;
  std::optional<fieldnorm::FieldNormsSerializer> fieldnorms_;
  std::optional<postings::InvertedIndexSerializer> postings_;
};

}  // namespace tessera::indexer
