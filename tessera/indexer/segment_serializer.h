// Opens every component file of a new segment, hands out their writers, and
// closes them in a fixed order.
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
// The serializers of the fast-field, field-norm and postings files come from a
// `Components` object, so that each format plugs in with its own type and the
// segment writer and merger reach it with that type (segment_formats.h holds
// the engine's own):
//
//   struct Components {
//     using FastFields = ...;  using FieldNorms = ...;  using Postings = ...;
//     Result<FastFields> open_fast_fields(WriteHandle fast) const;
//     Result<FieldNorms> open_fieldnorms(WriteHandle fieldnorm) const;
//     Result<Postings> open_postings(WriteHandle term, WriteHandle idx, WriteHandle pos) const;
//   };
//
// where each of the three types has `IoResult<void> close() &&`.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "tessera/common/write.h"
#include "tessera/core/error.h"
#include "tessera/index/segment_component.h"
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
  // Whether the index settings name a sort field.
  virtual bool index_is_sorted() const = 0;
  // The document store compression of the index settings.
  virtual store::Compressor docstore_compression() const = 0;
};

template <typename S>
concept ClosableSerializer = requires(S s) {
  { std::move(s).close() } -> std::same_as<IoResult<void>>;
};

template <typename C>
concept SegmentComponents =
    ClosableSerializer<typename C::FastFields> && ClosableSerializer<typename C::FieldNorms> &&
    ClosableSerializer<typename C::Postings> && requires(const C& c, WriteHandle w) {
      { c.open_fast_fields(std::move(w)) } -> std::same_as<Result<typename C::FastFields>>;
      { c.open_fieldnorms(std::move(w)) } -> std::same_as<Result<typename C::FieldNorms>>;
      { c.open_postings(std::move(w), std::move(w), std::move(w)) } -> std::same_as<Result<typename C::Postings>>;
    };

template <SegmentComponents Components>
class BasicSegmentSerializer {
 public:
  using FastFields = typename Components::FastFields;
  using FieldNorms = typename Components::FieldNorms;
  using Postings = typename Components::Postings;

  // Opens the segment's files in their fixed order (see the top of this file).
  static Result<BasicSegmentSerializer> open(std::shared_ptr<SegmentTarget> segment, bool is_in_merge,
                                             const Components& components = Components());

  BasicSegmentSerializer(BasicSegmentSerializer&&) noexcept = default;
  BasicSegmentSerializer& operator=(BasicSegmentSerializer&&) noexcept = default;

  SegmentTarget& segment() { return *segment_; }
  store::StoreWriter& store_writer() { return *store_writer_; }
  // Puts another store writer in place (a sorted segment's final ".store");
  // returns the one it replaces, which the caller closes.
  store::StoreWriter replace_store_writer(store::StoreWriter writer);
  FastFields& fast_field_serializer() { return *fast_fields_; }
  Postings& postings_serializer() { return *postings_; }
  // Takes the field-norm serializer out (once); whoever takes it closes it.
  std::optional<FieldNorms> extract_fieldnorms_serializer() { return std::exchange(fieldnorms_, std::nullopt); }

  // Closes every component still held, in the fixed order.
  IoResult<void> close() &&;

 private:
  IoResult<void> close_in_order();

  BasicSegmentSerializer(std::shared_ptr<SegmentTarget> segment, store::StoreWriter store, FastFields fast,
                         FieldNorms fieldnorms, Postings postings)
      : segment_(std::move(segment)),
        store_writer_(std::move(store)),
        fast_fields_(std::move(fast)),
        fieldnorms_(std::move(fieldnorms)),
        postings_(std::move(postings)) {}

  std::shared_ptr<SegmentTarget> segment_;
  std::optional<store::StoreWriter> store_writer_;
  std::optional<FastFields> fast_fields_;
  std::optional<FieldNorms> fieldnorms_;
  std::optional<Postings> postings_;
};

}  // namespace tessera::indexer

#include "tessera/indexer/segment_serializer_inl.h"
