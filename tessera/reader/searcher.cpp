/*
 * Builds a searcher from the segments of a generation and reads stored documents through it.
 * Searcher::open splits the segments into two vectors filled in step, so one ordinal selects both
 * a segment's reader and its store reader, and the document lookups check that ordinal before they
 * index.
 */
#include "tessera/reader/searcher.h"

#include <fmt/format.h>

namespace tessera::reader {

TesseraError segment_ordinal_out_of_range(std::uint32_t ordinal, std::size_t num_segments) {
  return TesseraError::invalid_argument(
      fmt::format("Segment ordinal {} is out of range ({} segments)", ordinal, num_segments));
}

Searcher Searcher::open(schema::Schema schema, std::shared_ptr<const index::Index> index,
                        const std::vector<SearcherSegment>& segments, TrackedGeneration generation) {
  Searcher searcher;
  searcher.segment_readers_.reserve(segments.size());
  searcher.store_readers_.reserve(segments.size());
  for (const auto& segment : segments) {
    searcher.segment_readers_.push_back(segment.reader);
    searcher.store_readers_.push_back(segment.store);
  }
  searcher.schema_ = std::move(schema);
  searcher.index_ = std::move(index);
  searcher.generation_ = std::move(generation);
  return searcher;
}

std::uint64_t Searcher::num_docs() const noexcept {
  // The sum is 64 bits wide because the count of a single segment may already use the full 32
  // bits.
  std::uint64_t total = 0;
  for (const auto& segment : segment_readers_) total += segment->num_docs();
  return total;
}

Result<common::OwnedBytes> Searcher::doc_bytes(DocAddress address) const {
  // Only the ordinal is checked here: with 3 segments, 0 to 2 pass and 3 is refused. The document
  // number goes on to the store reader, whose error is returned unchanged.
  if (address.segment_ord >= store_readers_.size()) {
    return std::unexpected(segment_ordinal_out_of_range(address.segment_ord, store_readers_.size()));
  }
  return store_readers_[address.segment_ord].get_document_bytes(address.doc_id);
}

Result<schema::Document> Searcher::doc(DocAddress address) const {
  if (address.segment_ord >= store_readers_.size()) {
    return std::unexpected(segment_ordinal_out_of_range(address.segment_ord, store_readers_.size()));
  }
  return store_readers_[address.segment_ord].get(address.doc_id);
}

}  // namespace tessera::reader
