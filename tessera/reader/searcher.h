// Searcher: a fixed view of the segments of one generation, with their document
// stores opened. The segment readers are shared with the other searchers of the
// generation; a segment's ordinal is its position in the index metadata.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tessera/core/error.h"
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

class Searcher {
 public:
  // Opens the document store of every segment; its failure is returned.
  static Result<Searcher> open(schema::Schema schema, std::shared_ptr<const index::Index> index,
                               SegmentReaders segment_readers, TrackedGeneration generation);

  const schema::Schema& schema() const noexcept { return schema_; }
  const index::Index& index() const noexcept { return *index_; }
  const SegmentReaders& segment_readers() const noexcept { return segment_readers_; }
  // The caller checks `ordinal` against the number of segments.
  const SegmentReader& segment_reader(std::uint32_t ordinal) const { return *segment_readers_[ordinal]; }
  const GenerationRecord& generation() const noexcept { return *generation_; }
  // Alive documents of every segment.
  std::uint64_t num_docs() const noexcept;

  // The stored document at `address`. InvalidArgument for an ordinal past the
  // segments; the store's error for a document past the segment's end.
  Result<schema::Document> doc(DocAddress address) const;
  Result<common::OwnedBytes> doc_bytes(DocAddress address) const;

 private:
  Searcher() = default;
  schema::Schema schema_;
  std::shared_ptr<const index::Index> index_;
  SegmentReaders segment_readers_;
  std::vector<store::StoreReader> store_readers_;
  TrackedGeneration generation_;
};

}  // namespace tessera::reader
