/*
 * Opens, hands over and closes the component files of one segment while it is being written.
 * `open` asks a SegmentTarget for a write handle per file and wraps the handles in serializers;
 * `close` finishes whatever serializers are still held, through `close_in_order`.
 * IndexSegmentTarget answers those requests from an index segment and its settings. A serializer
 * taken out or already closed leaves an empty optional behind, and the close sequence skips it.
 */
#include "tessera/indexer/segment_serializer.h"

namespace tessera::indexer {

// For a sorted index, false for `is_in_merge` gives TempStore and true gives Store; an unsorted
// index gives Store either way.
SegmentComponent store_file_for(bool index_is_sorted, bool is_in_merge) noexcept {
  return index_is_sorted && !is_in_merge ? SegmentComponent::TempStore : SegmentComponent::Store;
}

namespace {

class IndexSegmentTarget final : public SegmentTarget {
 public:
  explicit IndexSegmentTarget(index::Segment segment) : segment_(std::move(segment)) {}

  Result<WriteHandle> open_write(SegmentComponent component) override {
    return WriteHandle(TESSERA_TRY(segment_.open_write(component)));
  }
  Result<directory::FileSlice> open_read(SegmentComponent component) const override {
    return segment_.open_read(component);
  }
  const schema::Schema& schema() const override { return segment_.schema(); }
  // Only the presence of a sort field counts here, not which field it is.
  bool index_is_sorted() const override { return segment_.settings().sort_by_field.has_value(); }
  store::Compressor docstore_compression() const override { return segment_.settings().docstore_compression; }

 private:
  index::Segment segment_;
};

}  // namespace

std::shared_ptr<SegmentTarget> segment_target(index::Segment segment) {
  return std::make_shared<IndexSegmentTarget>(std::move(segment));
}

Result<SegmentSerializer> SegmentSerializer::open(std::shared_ptr<SegmentTarget> target, bool is_in_merge) {
  // Each step returns at the first failure; the handles and serializers opened
  // before it are released here without being completed.
  WriteHandle store_file = TESSERA_TRY(target->open_write(store_file_for(target->index_is_sorted(), is_in_merge)));
  store::StoreWriter store(std::move(store_file), target->docstore_compression());

  WriteHandle fast_file = TESSERA_TRY(target->open_write(SegmentComponent::FastFields));
  auto fast = fastfield::FastFieldSerializer::from_write(std::move(fast_file));

  WriteHandle fieldnorm_file = TESSERA_TRY(target->open_write(SegmentComponent::FieldNorms));
  auto fieldnorms = fieldnorm::FieldNormsSerializer::from_write(std::move(fieldnorm_file));

  WriteHandle term_file = TESSERA_TRY(target->open_write(SegmentComponent::Terms));
  WriteHandle idx_file = TESSERA_TRY(target->open_write(SegmentComponent::Postings));
  WriteHandle pos_file = TESSERA_TRY(target->open_write(SegmentComponent::Positions));
  auto postings = TESSERA_TRY(postings::open_inverted_index_serializer(std::move(term_file), std::move(idx_file),
                                                                       std::move(pos_file), target->schema()));

  // The target is given away last because every step above still calls through it.
  return SegmentSerializer(std::move(target), std::move(store), std::move(fast), std::move(fieldnorms),
                           std::move(postings));
}

// Needs a store writer in place: after `close` the optional is empty and must not be dereferenced.
store::StoreWriter SegmentSerializer::replace_store_writer(store::StoreWriter writer) {
  store::StoreWriter previous = std::move(*store_writer_);
  store_writer_.emplace(std::move(writer));
  return previous;
}

IoResult<void> SegmentSerializer::close() && {
  // The result is kept rather than returned at once, so that the resets below run on failure too;
  // after a success they find nothing left.
  auto result = close_in_order();
  // After a failure the components not yet closed are released here, unfinished.
  fieldnorms_.reset();
  fast_fields_.reset();
  postings_.reset();
  store_writer_.reset();
  return result;
}

// Each member is emptied before its component is closed, so none can be closed twice. If closing
// the fast fields fails, for example, the field norms are finished, the fast fields are gone with
// the local, and postings and store are still held for `close` to release.
IoResult<void> SegmentSerializer::close_in_order() {
  if (auto fieldnorms = std::exchange(fieldnorms_, std::nullopt)) TESSERA_TRY_VOID(std::move(*fieldnorms).close());
  if (auto fast = std::exchange(fast_fields_, std::nullopt)) TESSERA_TRY_VOID(std::move(*fast).close());
  if (auto postings = std::exchange(postings_, std::nullopt)) TESSERA_TRY_VOID(std::move(*postings).close());
  if (auto store = std::exchange(store_writer_, std::nullopt)) TESSERA_TRY_VOID(std::move(*store).close());
  return {};
}

}  // namespace tessera::indexer
