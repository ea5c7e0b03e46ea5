/*
 * Opens the component files of a segment and answers per-field requests from them.
 * segment_reader_open fills a fresh reader step by step and ends with set_deletes, while
 * segment_reader_with_deletes copies an existing reader and runs set_deletes alone. The alive set,
 * the document counts and the delete opstamp are therefore written in one place for both paths.
 * Inverted indexes are built later, on the first request for a field, and kept in a cache that
 * copies of a reader share.
 */
#include "tessera/reader/segment_reader.h"

#include <fmt/format.h>

#include "tessera/index/segment_component.h"
#include "tessera/log/log.h"

namespace tessera::reader {

namespace {

using index::SegmentComponent;

// Turns the directory's open error into a TesseraError, so callers can pass it on with
// TESSERA_TRY.
Result<directory::FileSlice> open_component(const index::Index& index, const index::SegmentMeta& meta,
                                            SegmentComponent component) {
  auto slice = index.directory().open_read(index::segment_file_path(meta, component));
  if (!slice) return std::unexpected(TesseraError(std::move(slice).error()));
  return std::move(*slice);
}

// The record option a field's inverted index is read with; none when the field is
// not indexed.
std::optional<schema::IndexRecordOption> record_option_of(const schema::FieldEntry& entry) {
  return entry.index_record_option();
}

}  // namespace

// Reads the delete record of `meta` into `reader` (and its id, counts and
// opstamp), joined with `extra_alive` when given.
Result<void> set_deletes(SegmentReader& reader, const index::Index& index, const index::SegmentMeta& meta,
                         const common::AliveBitSet* extra_alive) {
  // Everything that can return an error happens while this local set is filled, before the reader
  // is touched, so a failed read leaves the reader as it was.
  std::shared_ptr<const common::AliveBitSet> from_file;
  // A record that deletes nothing is not read: the alive set then stays null unless extra_alive is
  // given, while the opstamp is still taken from the metadata below.
  if (meta.deletes() && meta.num_deleted_docs() > 0) {
    auto delete_slice = TESSERA_TRY(open_component(index, meta, SegmentComponent::Delete));
    auto bytes = TESSERA_TRY(from_io(delete_slice.read_bytes()));
    from_file = std::make_shared<const common::AliveBitSet>(TESSERA_TRY(common::open_alive_bitset(std::move(bytes))));
  }

  if (from_file && extra_alive) {
    // The two sets are joined document by document, so they must cover the same range. A
    // difference is treated as a broken precondition and aborts instead of returning an error.
    if (from_file->max_value() != extra_alive->max_value()) {
      core::abort_with(fmt::format("Alive sets of segment {} differ in size: {} and {}", meta.id().uuid_string(),
                                   from_file->max_value(), extra_alive->max_value()));
    }
    // A document stays alive only if both sets keep it. With 10 documents, 2 deleted by the file,
    // 3 by extra_alive and 1 of these in common, 4 are deleted and num_docs_ becomes 6.
    reader.alive_bitset_ =
        std::make_shared<const common::AliveBitSet>(common::intersect_alive_bitsets(*from_file, *extra_alive));
  } else if (extra_alive) {
    reader.alive_bitset_ = std::make_shared<const common::AliveBitSet>(*extra_alive);
  } else {
    // Also runs when neither set exists. Assigning null then matters for a reader copied from a
    // base, as it clears the alive set that came with the copy.
    reader.alive_bitset_ = std::move(from_file);
  }

  reader.segment_id_ = meta.id();
  reader.max_doc_ = meta.max_doc();
  // Counted from the joined set and not from the metadata, which knows nothing of the documents
  // extra_alive removes.
  reader.num_docs_ = reader.alive_bitset_ ? reader.alive_bitset_->num_alive_docs() : meta.max_doc();
  reader.delete_opstamp_ = meta.delete_opstamp();
  return {};
}

Result<SegmentReader> segment_reader_with_deletes(const index::Index& index, const SegmentReader& base,
                                                  const index::SegmentMeta& meta) {
  // The shared files and cached indexes are only valid for the same segment, so id and document
  // count must both match before anything is copied.
  if (base.segment_id() != meta.id() || base.max_doc() != meta.max_doc()) {
    return std::unexpected(TesseraError::invalid_argument(fmt::format(
        "Segment reader of {} cannot take the deletes of segment {}", base.segment_id().uuid_string(),
        meta.id().uuid_string())));
  }
  // The copy shares the field cache through its pointer, so an index opened through either reader
  // serves both. This holds because cached indexes are built without the alive set; nothing that
  // depends on deletes may go into that cache.
  SegmentReader reader = base;
  // The new record replaces the alive set of the base and is not joined with it, so any extra
  // deletes the base was opened with would be lost here.
  TESSERA_TRY_VOID(set_deletes(reader, index, meta, nullptr));
  return reader;
}

Result<SegmentReader> segment_reader_open(const index::Index& index, const index::SegmentMeta& meta,
                                          const common::AliveBitSet* extra_alive) {
  SegmentReader reader;

  auto term_slice = TESSERA_TRY(open_component(index, meta, SegmentComponent::Terms));
  reader.termdict_file_ = TESSERA_TRY(directory::open_composite_file(term_slice));

  // Kept as a plain slice: get_store_reader opens it anew on each call, with the cache size the
  // caller asks for.
  reader.store_file_ = TESSERA_TRY(open_component(index, meta, SegmentComponent::Store));

  auto postings_slice = TESSERA_TRY(open_component(index, meta, SegmentComponent::Postings));
  reader.postings_file_ = TESSERA_TRY(directory::open_composite_file(postings_slice));

  // A segment without positions has no ".pos" file at all; any failure to open
  // it counts as that. A file that opens must be a valid composite.
  if (auto positions = open_component(index, meta, SegmentComponent::Positions)) {
    reader.positions_file_ = TESSERA_TRY(directory::open_composite_file(*positions));
  }

  // Must be set before the fast fields are opened, since they are given this member.
  reader.schema_ = index.schema();

  auto fast_slice = TESSERA_TRY(open_component(index, meta, SegmentComponent::FastFields));
  reader.fast_fields_ = std::make_shared<const fastfield::FastFieldReaders>(
      TESSERA_TRY(fastfield::FastFieldReaders::open(reader.schema_, fast_slice, meta.max_doc())));

  auto fieldnorm_slice = TESSERA_TRY(open_component(index, meta, SegmentComponent::FieldNorms));
  reader.fieldnorm_readers_.emplace(TESSERA_TRY(fieldnorm::FieldNormReaders::open(fieldnorm_slice)));

  TESSERA_TRY_VOID(set_deletes(reader, index, meta, extra_alive));
  return reader;
}

Result<std::shared_ptr<const postings::InvertedIndexReader>> SegmentReader::inverted_index_for_field(
    schema::Field field) const {
  {
    // The inner scope ends the read lock before any file is opened and before the write lock is
    // taken further down.
    auto cache = cache_->read_or_abort("Lock poisoned. This should never happen");
    if (auto it = cache->find(field); it != cache->end()) return it->second;
  }

  const schema::FieldEntry& entry = schema_.entry_of(field);
  const std::optional<schema::IndexRecordOption> record_option = record_option_of(entry);
  auto postings_sub_file = postings_file_.open_sub_file(field.field_id());
  if (!record_option) {
    LOG_WARN("tessera::core::segment_reader", "Field \"{}\" does not seem indexed.", entry.name);
  }
  // Neither case is an error. An unindexed field gets an empty reader with the Basic option, and
  // an indexed field without postings here gets one with its own option.
  if (!record_option || !postings_sub_file) {
    return std::make_shared<const postings::InvertedIndexReader>(
        postings::InvertedIndexReader::empty(record_option.value_or(schema::IndexRecordOption::Basic)));
  }

  // From here on the field has postings, so a missing sub-file means the segment's files disagree
  // with each other.
  auto termdict_sub_file = termdict_file_.open_sub_file(field.field_id());
  if (!termdict_sub_file) {
    return std::unexpected(TesseraError::data_corruption(fmt::format(
        "Failed to open field \"{}\"'s term dictionary in the composite file. Has the schema been modified?",
        entry.name)));
  }
  auto positions_sub_file = positions_file_.open_sub_file(field.field_id());
  if (!positions_sub_file) {
    return std::unexpected(TesseraError::data_corruption(fmt::format(
        "Failed to open field \"{}\"'s positions in the composite file. Has the schema been modified?",
        entry.name)));
  }

  auto terms = std::make_shared<const termdict::TermDictionary>(TESSERA_TRY(termdict::TermDictionary::open(*termdict_sub_file)));
  auto inverted = std::make_shared<const postings::InvertedIndexReader>(TESSERA_TRY(
      postings::InvertedIndexReader::open(std::move(terms), *postings_sub_file, std::move(*positions_sub_file), *record_option)));

  {
    // Two threads that both missed the cache may each open the field. The later one replaces the
    // entry, and the earlier reader lives on through the shared pointers already handed out.
    auto cache = cache_->lock_or_abort("Field reader cache lock poisoned. This should never happen.");
    (*cache)[field] = inverted;
  }
  return inverted;
}

Result<fieldnorm::FieldNormReader> SegmentReader::fieldnorm_reader_for_field(schema::Field field) const {
  // There are two ways to fail: an error while reading is passed on by TESSERA_TRY, and a
  // successful read that finds no norms for the field becomes the schema error below.
  auto reader = TESSERA_TRY(fieldnorm_readers_->get_field(field));
  if (reader) return std::move(*reader);
  return std::unexpected(TesseraError::schema_error(
      fmt::format("Field norm not found for field \"{}\". Was the field set to record norm during indexing?",
                  schema_.field_name(field))));
}

DocIdsAlive SegmentReader::doc_ids_alive() const {
  // Without an alive set no document is deleted, so the number of documents is enough to list
  // them: for max_doc_ 5, that is 0 to 4.
  if (alive_bitset_) return DocIdsAlive(alive_bitset_);
  return DocIdsAlive(max_doc_);
}

Result<store::StoreReader> SegmentReader::get_store_reader(std::size_t cache_num_blocks) const {
  return store::StoreReader::open(store_file_, cache_num_blocks);
}

Result<StoredDocs> SegmentReader::doc_store_iter_docs() const {
  // Held by shared pointer because the iterator in StoredDocs is made from this store reader; its
  // address stays the same when the StoredDocs is moved. This reader is opened for the iteration
  // alone and is not one the searchers hold.
  auto store = std::make_shared<const store::StoreReader>(TESSERA_TRY(get_store_reader()));
  return StoredDocs(std::move(store), alive_bitset_);
}

}  // namespace tessera::reader
