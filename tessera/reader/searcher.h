// Searcher: a fixed view of the segments of one generation, with their document
// stores opened. The segment readers are shared with the other searchers of the
// generation; a segment's ordinal is its position in the index metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <memory>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/core/executor.h"
#include "tessera/index/index.h"
#include "tessera/reader/generation.h"
#include "tessera/reader/segment_reader.h"
#include "tessera/schema/document.h"
#include "tessera/schema/schema.h"
#include "tessera/store/store_reader.h"

namespace tessera::reader {

struct DocAddress {
  std::uint32_t segment_ord = 0;
  std::uint32_t doc_id = 0;
  friend constexpr auto operator<=>(const DocAddress&, const DocAddress&) = default;
};

using SegmentReaders = std::vector<std::shared_ptr<const SegmentReader>>;

// One segment of a generation: its reader and the reader of its document store.
// Copies of a store reader share its block cache, so every searcher of a
// generation, and the next generations while the segment lasts, read documents
// through one cache.
struct SearcherSegment {
  std::shared_ptr<const SegmentReader> reader;
  store::StoreReader store;
};

// InvalidArgument for an address whose segment ordinal is not below the number
// of segments.
TesseraError segment_ordinal_out_of_range(std::uint32_t ordinal, std::size_t num_segments);

class Searcher {
 public:
  // A searcher over `segments`, in metadata order.
  static Searcher open(schema::Schema schema, std::shared_ptr<const index::Index> index,
                       const std::vector<SearcherSegment>& segments, TrackedGeneration generation);

  const schema::Schema& schema() const noexcept { return schema_; }
  const index::Index& index() const noexcept { return *index_; }
  const SegmentReaders& segment_readers() const noexcept { return segment_readers_; }
  // The caller checks `ordinal` against the number of segments.
  const SegmentReader& segment_reader(std::uint32_t ordinal) const { return *segment_readers_[ordinal]; }
  const GenerationRecord& generation() const noexcept { return **generation_; }
  // The document store of a segment; the caller checks `ordinal`.
  const store::StoreReader& store_reader(std::uint32_t ordinal) const { return store_readers_[ordinal]; }
  // Alive documents of every segment.
  std::uint64_t num_docs() const noexcept;

  // The stored document at `address`. InvalidArgument for an ordinal past the
  // segments; the store's error for a document past the segment's end.
  Result<schema::Document> doc(DocAddress address) const;
  Result<common::OwnedBytes> doc_bytes(DocAddress address) const;

  // Runs a query over every segment and merges what the collector gathers:
  // the query's weight is built once (scoring as the collector requires), then
  // the collector's collect_segment runs for each (ordinal, segment) on the
  // index's executor and merge_fruits joins the per-segment results in segment
  // order. The first error is returned; no partial result is given.
  template <typename Query, typename Collector>
  Result<typename Collector::Fruit> search(const Query& query, const Collector& collector) const {
    return search_with_executor(query, collector, *index_->executor());
  }
  // The same on another executor; the result does not depend on which.
  template <typename Query, typename Collector>
  Result<typename Collector::Fruit> search_with_executor(const Query& query, const Collector& collector,
                                                         const core::Executor& executor) const;

 private:
  Searcher() = default;
  schema::Schema schema_;
  std::shared_ptr<const index::Index> index_;
  SegmentReaders segment_readers_;
  std::vector<store::StoreReader> store_readers_;
  std::optional<TrackedGeneration> generation_;  // set by open
};

template <typename Query, typename Collector>
Result<typename Collector::Fruit> Searcher::search_with_executor(const Query& query, const Collector& collector,
                                                                 const core::Executor& executor) const {
  const auto weight = TESSERA_TRY(query.weight(*this, collector.requires_scoring()));
  struct Item {
    std::uint32_t ordinal;
    const SegmentReader* segment;
  };
  std::vector<Item> items;
  items.reserve(segment_readers_.size());
  for (std::size_t i = 0; i < segment_readers_.size(); ++i) {
    items.push_back(Item{static_cast<std::uint32_t>(i), segment_readers_[i].get()});
  }
  auto fruits = core::executor_map(
      executor, [&](Item item) { return collector.collect_segment(*weight, item.ordinal, *item.segment); },
      std::move(items));
  if (!fruits) return std::unexpected(std::move(fruits.error()));
  return collector.merge_fruits(std::move(*fruits));
}

}  // namespace tessera::reader
