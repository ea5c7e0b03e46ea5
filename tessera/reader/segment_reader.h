// SegmentReader: read access to one committed segment.
//
// Opening reads every component file of the segment once and keeps it mapped:
// ".term", ".store", ".idx", ".pos" (optional: a segment without positions gets
// an empty composite), ".fast", ".fieldnorm" and, when the segment has deleted
// documents, its ".<opstamp>.del" file. The per-field inverted indexes are
// opened on demand and cached; everything else is fixed after opening.
//
// Any number of threads may use one reader. The cache lock is only held to look
// up and to insert, never while files are opened.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "tessera/common/alive_bitset.h"
#include "tessera/core/error.h"
#include "tessera/core/poison_lock.h"
#include "tessera/directory/composite_file.h"
#include "tessera/directory/file_slice.h"
#include "tessera/fastfield/reader.h"
#include "tessera/fieldnorm/reader.h"
#include "tessera/index/index.h"
#include "tessera/index/segment_id.h"
#include "tessera/index/segment_meta.h"
#include "tessera/postings/inverted_index_reader.h"
#include "tessera/reader/doc_ids_alive.h"
#include "tessera/schema/field.h"
#include "tessera/schema/schema.h"
#include "tessera/store/store_reader.h"

namespace tessera::reader {

class SegmentReader;
class StoredDocs;

// Opens the segment `meta` of `index`. `extra_alive`, when given, marks further
// documents as deleted; its max value must be the segment's. Directory open
// errors and the formats' errors are returned as they are.
Result<SegmentReader> segment_reader_open(const index::Index& index, const index::SegmentMeta& meta,
                                          const common::AliveBitSet* extra_alive = nullptr);

// A reader of the segment `meta` made from `base`, a reader of the same segment
// (same id and document count) opened without extra deletes: everything but the
// delete record is shared with `base` (mapped files, the cached inverted indexes,
// the fast fields), and only the ".<opstamp>.del" file of `meta` is read.
// InvalidArgument when `base` reads another segment.
Result<SegmentReader> segment_reader_with_deletes(const index::Index& index, const SegmentReader& base,
                                                  const index::SegmentMeta& meta);

class SegmentReader {
 public:
  std::uint32_t max_doc() const noexcept { return max_doc_; }
  std::uint32_t num_docs() const noexcept { return num_docs_; }
  std::uint32_t num_deleted_docs() const noexcept { return max_doc_ - num_docs_; }
  const index::SegmentId& segment_id() const noexcept { return segment_id_; }
  // The opstamp of the segment's delete record, even when it deletes nothing.
  std::optional<std::uint64_t> delete_opstamp() const noexcept { return delete_opstamp_; }
  const schema::Schema& schema() const noexcept { return schema_; }
  // Null when no document is deleted.
  const common::AliveBitSet* alive_bitset() const noexcept { return alive_bitset_.get(); }
  bool is_deleted(std::uint32_t doc) const noexcept { return alive_bitset_ && alive_bitset_->is_deleted(doc); }
  const fastfield::FastFieldReaders& fast_fields() const noexcept { return *fast_fields_; }
  const fieldnorm::FieldNormReaders& fieldnorm_readers() const noexcept { return *fieldnorm_readers_; }
  const directory::FileSlice& store_file() const noexcept { return store_file_; }

  // The field's inverted index. A field that is not indexed (logged as a warning)
  // or that has no postings in this segment gets a fresh empty reader, which is
  // not cached. DataCorruption when the postings exist but the term dictionary or
  // positions sub-file does not.
  Result<std::shared_ptr<const postings::InvertedIndexReader>> inverted_index_for_field(schema::Field field) const;

  // SchemaError when the field has no field norms in this segment.
  Result<fieldnorm::FieldNormReader> fieldnorm_reader_for_field(schema::Field field) const;

  // The alive document numbers, ascending.
  DocIdsAlive doc_ids_alive() const;

  // A document store reader over the segment's store file.
  Result<store::StoreReader> get_store_reader(std::size_t cache_num_blocks = store::StoreReader::kCacheNumBlocks) const;

  // The raw stored bytes of every alive document, in document order.
  Result<StoredDocs> doc_store_iter_docs() const;

 private:
  friend Result<SegmentReader> segment_reader_open(const index::Index&, const index::SegmentMeta&,
                                                   const common::AliveBitSet*);
  friend Result<void> set_deletes(SegmentReader&, const index::Index&, const index::SegmentMeta&,
                                  const common::AliveBitSet*);
  SegmentReader() = default;

  using FieldCache = core::PoisonLock<std::unordered_map<schema::Field, std::shared_ptr<const postings::InvertedIndexReader>>>;

  std::shared_ptr<FieldCache> cache_ = std::make_shared<FieldCache>();
  index::SegmentId segment_id_;
  std::optional<std::uint64_t> delete_opstamp_;
  std::uint32_t max_doc_ = 0;
  std::uint32_t num_docs_ = 0;
  directory::CompositeFile termdict_file_;
  directory::CompositeFile postings_file_;
  directory::CompositeFile positions_file_;
  std::shared_ptr<const fastfield::FastFieldReaders> fast_fields_;
  std::optional<fieldnorm::FieldNormReaders> fieldnorm_readers_;
  directory::FileSlice store_file_ = directory::FileSlice::empty();
  std::shared_ptr<const common::AliveBitSet> alive_bitset_;
  schema::Schema schema_;
};

// The stored bytes of a segment's alive documents; `next` gives none at the end.
class StoredDocs {
 public:
  std::optional<Result<common::OwnedBytes>> next() { return iter_.next(); }

 private:
  friend class SegmentReader;
  StoredDocs(std::shared_ptr<const store::StoreReader> store, std::shared_ptr<const common::AliveBitSet> alive)
      : store_(std::move(store)), alive_(std::move(alive)), iter_(store_->iter_raw(alive_.get())) {}
  std::shared_ptr<const store::StoreReader> store_;
  std::shared_ptr<const common::AliveBitSet> alive_;
  store::DocStoreIter iter_;
};

}  // namespace tessera::reader
