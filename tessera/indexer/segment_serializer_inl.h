// The open and close sequences of BasicSegmentSerializer (segment_serializer.h).
#pragma once

#include <utility>

namespace tessera::indexer {

// The components object supplies the three serializers around the store, and it is used only
// during this call: the result keeps the segment and the opened parts, not `components`.
template <SegmentComponents Components>
Result<BasicSegmentSerializer<Components>> BasicSegmentSerializer<Components>::open(
    std::shared_ptr<SegmentTarget> segment, bool is_in_merge, const Components& components) {
  // Each step returns at the first failure; the handles and serializers opened
  // before it are released here without being completed.
  WriteHandle store_file = TESSERA_TRY(segment->open_write(store_file_for(segment->index_is_sorted(), is_in_merge)));
  // The store writer is built directly, not through `components`, so its compression always comes
  // from the segment.
  store::StoreWriter store(std::move(store_file), segment->docstore_compression());

  WriteHandle fast_file = TESSERA_TRY(segment->open_write(SegmentComponent::FastFields));
  // Opening a serializer can fail here as well as opening its file; the store writer made above is
  // then dropped unfinished.
  FastFields fast = TESSERA_TRY(components.open_fast_fields(std::move(fast_file)));

  WriteHandle fieldnorm_file = TESSERA_TRY(segment->open_write(SegmentComponent::FieldNorms));
  FieldNorms fieldnorms = TESSERA_TRY(components.open_fieldnorms(std::move(fieldnorm_file)));

  WriteHandle term_file = TESSERA_TRY(segment->open_write(SegmentComponent::Terms));
  WriteHandle idx_file = TESSERA_TRY(segment->open_write(SegmentComponent::Postings));
  WriteHandle pos_file = TESSERA_TRY(segment->open_write(SegmentComponent::Positions));
  // The order of the three handles matters: all have the same type, so swapping two would compile
  // and write terms, postings or positions into the wrong file.
  Postings postings =
      TESSERA_TRY(components.open_postings(std::move(term_file), std::move(idx_file), std::move(pos_file)));

  return BasicSegmentSerializer(std::move(segment), std::move(store), std::move(fast), std::move(fieldnorms),
                                std::move(postings));
}

template <SegmentComponents Components>
store::StoreWriter BasicSegmentSerializer<Components>::replace_store_writer(store::StoreWriter writer) {
  // The old writer is moved out before `emplace` destroys what the optional holds; in the other
  // order it would be lost to the caller.
  store::StoreWriter previous = std::move(*store_writer_);
  store_writer_.emplace(std::move(writer));
  return previous;
}

template <SegmentComponents Components>
IoResult<void> BasicSegmentSerializer<Components>::close() && {
  // An early return inside `close_in_order` skips only the rest of that sequence, so the release
  // below is reached on each outcome.
  auto result = close_in_order();
  // After a failure the components not yet closed are released here, unfinished.
  fieldnorms_.reset();
  fast_fields_.reset();
  postings_.reset();
  store_writer_.reset();
  return result;
}

template <SegmentComponents Components>
IoResult<void> BasicSegmentSerializer<Components>::close_in_order() {
  // Skipped when the field norms were taken out earlier, since the member is then empty.
  if (auto fieldnorms = std::exchange(fieldnorms_, std::nullopt)) TESSERA_TRY_VOID(std::move(*fieldnorms).close());
  if (auto fast = std::exchange(fast_fields_, std::nullopt)) TESSERA_TRY_VOID(std::move(*fast).close());
  if (auto postings = std::exchange(postings_, std::nullopt)) TESSERA_TRY_VOID(std::move(*postings).close());
  if (auto store = std::exchange(store_writer_, std::nullopt)) TESSERA_TRY_VOID(std::move(*store).close());
  return {};
}

}  // namespace tessera::indexer
