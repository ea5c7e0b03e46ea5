// IndexMerger: builds one new segment out of several segments of one index.
//
// The new segment holds every live document of the merged segments once, with
// dense new doc ids, and none of their deleted documents; every file is written
// afresh through a SegmentSerializer opened in merge mode.
//
//   index_merger_new   segments without a live document take no part (no
//                      reader, no segment ordinal); the others get a reader in
//                      the order given, or, when the index is sorted, ordered
//                      by their sort column's recorded minimum (stable);
//                      fewer than 2^31 documents in all, or InvalidArgument.
//   write              builds the MergeDocIdMapping, then writes field norms,
//                      postings (merger_postings.cpp), fast fields
//                      (merger_fast_fields.cpp), stored documents, and closes
//                      the serializer.
//
// MergeDocIdMapping: entry n names the (segment ordinal, old doc id) that gets
// new doc id n. Without a sort field, and for a sorted index whose segments do
// not overlap in sort order, it is the stacked order (segments in ordinal
// order, each one's live docs ascending) and trivial; otherwise it is the
// order of a k-way merge over one cursor per segment keyed by the sort column
// (kway_merge_order, whose heap steps are fixed, so that documents with equal
// keys in different segments always come out the same way). Whatever the kind,
// one segment's entries list its live docs in increasing order.
//
// A merger runs on one merge thread and takes no lock; the segments' files are
// immutable and may be read by searches meanwhile. A failed write leaves the
// merged segments untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/fastfield/merge_sources.h"
#include "tessera/index/index_settings.h"
#include "tessera/index/segment.h"
#include "tessera/indexer/segment_serializer.h"
#include "tessera/reader/segment_reader.h"
#include "tessera/schema/schema.h"

namespace tessera::indexer {

// A merged segment holds fewer documents than this.
inline constexpr std::uint64_t MAX_DOC_LIMIT = std::uint64_t{1} << 31;

struct MergeDocIdMapping {
  std::vector<fastfield::DocAddressInSegment> entries;  // by new doc id
  bool is_trivial = true;
};

// InvalidArgument "The segment resulting from this merge would have <n>
// docs,which exceeds the limit 2147483648." when `num_docs` reaches the limit.
Result<void> check_merged_doc_count(std::uint64_t num_docs);

// The k-way merge order of the live docs of several segments, each list in
// increasing doc id order: a heap of one cursor per non-empty list, keyed by
// key(segment ordinal, doc), smallest key first for Asc and largest for Desc.
std::vector<fastfield::DocAddressInSegment> kway_merge_order(std::span<const std::vector<std::uint32_t>> live_docs,
                                        const std::function<std::uint64_t(std::uint32_t, std::uint32_t)>& key,
                                        index::Order order);

class IndexMerger {
 public:
  IndexMerger(IndexMerger&&) noexcept = default;
  IndexMerger& operator=(IndexMerger&&) noexcept = default;

  const schema::Schema& schema() const { return schema_; }
  // The readers in segment-ordinal order.
  std::span<const reader::SegmentReader> readers() const { return readers_; }
  // The merged segment's document count: the live documents of all readers.
  std::uint32_t max_doc() const { return max_doc_; }

  // The order of the merged documents (the first step of write).
  Result<MergeDocIdMapping> doc_id_mapping() const;

  // Writes the merged segment through `serializer` (opened in merge mode) and
  // closes it; gives the number of documents written.
  Result<std::uint32_t> write(SegmentSerializer serializer) &&;

 private:
  friend Result<IndexMerger> index_merger_new(schema::Schema, index::IndexSettings, std::span<const index::Segment>);
  IndexMerger(schema::Schema schema, index::IndexSettings settings) : schema_(std::move(schema)), settings_(std::move(settings)) {}

  Result<void> write_fieldnorms(fieldnorm::FieldNormsSerializer serializer, const MergeDocIdMapping& mapping) const;
  Result<void> write_storable_fields(store::StoreWriter& store, const MergeDocIdMapping& mapping) const;

  schema::Schema schema_;
  index::IndexSettings settings_;
  std::vector<reader::SegmentReader> readers_;
  std::uint32_t max_doc_ = 0;
};

// Opens a reader on each segment with a live document (its own delete file's
// alive set), orders them when the index is sorted and checks the document
// limit. Reader and sort-column errors are returned unchanged.
Result<IndexMerger> index_merger_new(schema::Schema schema, index::IndexSettings settings,
                                     std::span<const index::Segment> segments);

}  // namespace tessera::indexer
