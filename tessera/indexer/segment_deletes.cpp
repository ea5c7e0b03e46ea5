/*
 * Clears the bits of deleted documents in a segment's alive set and, when that raises the deleted
 * count, stores the set as a new delete file. The segment is opened, the pending operations are
 * walked, the deletes already on disk are merged in, and the entry's meta is replaced last, once
 * the file is terminated, so that a failure before then leaves the old meta in place.
 */
#include "tessera/indexer/segment_deletes.h"

#include "tessera/common/alive_bitset.h"
#include "tessera/index/segment_component.h"

namespace tessera::indexer {

namespace {

// Opstamps start again after the last commit at a rollback, so a delete file left
// by a failed commit can carry the name the next one wants. Such a file is
// removed first unless a live meta still names it.
Result<void> remove_stale_delete_file(const index::Segment& updated, Opstamp target) {
  const index::Index& index = updated.index();
  const std::filesystem::path path = updated.relative_path(index::SegmentComponent::Delete);
  auto exists = index.directory().exists(path);
  if (!exists) return std::unexpected(TesseraError(std::move(exists.error())));
  if (!*exists) return {};
  for (const index::SegmentMeta& live : index.inventory().all()) {
    // `updated` carries this id and opstamp itself, so without the same_record test its own meta
    // could count as the reference that keeps the file.
    if (live.id() == updated.id() && live.delete_opstamp() == target && !live.same_record(updated.meta())) {
      return {};  // referenced: leave it
    }
  }
  auto deleted = index.directory().delete_file(path);
  if (!deleted && deleted.error().kind == directory::DeleteError::Kind::IoError) {
    return std::unexpected(TesseraError(std::move(*deleted.error().io_error)));
  }
  return {};
}

}  // namespace

Result<bool> apply_deletes_to_segment(common::BitSet& alive, const reader::SegmentReader& segment,
                                      DeleteCursor& cursor, const DocOpstampMapping& mapping, Opstamp target) {
  bool hit = false;
  while (const DeleteOperation* op = cursor.get()) {
    if (op->opstamp > target) break;
    TESSERA_CHECK(op->term.size() >= schema::TERM_HEADER_LEN, "a delete term holds its 5-byte header");
    auto inverted = TESSERA_TRY(segment.inverted_index_for_field(op->term.field()));
    auto info = TESSERA_TRY(inverted->get_term_info(op->term.value_bytes()));
    if (info) {
      auto postings = TESSERA_TRY(inverted->read_block_postings(*info, schema::IndexRecordOption::Basic));
      for (; !postings.docs().empty(); postings.advance()) {
        for (std::uint32_t doc : postings.docs()) {
          // A document added after the delete survives although it holds the term: for a delete
          // stamped 8, a document stamped 5 goes and one stamped 9 stays.
          if (!mapping.is_older(doc, op->opstamp)) continue;
          alive.remove(doc);
          hit = true;
        }
      }
    }
    cursor.advance();
  }
  return hit;
}

Result<void> advance_segment_deletes(const index::Segment& segment, SegmentEntry& entry, Opstamp target) {
  const index::SegmentMeta& meta = segment.meta();
  if (meta.delete_opstamp() == target) return {};
  // An alive set alone is reason to go on, since it can hold deletes that the meta does not record
  // yet.
  if (!entry.alive_bitset && entry.delete_cursor.get() == nullptr) return {};

  const reader::SegmentReader reader = TESSERA_TRY(reader::segment_reader_open(segment.index(), meta));
  const std::uint32_t max_doc = meta.max_doc();
  common::BitSet alive = entry.alive_bitset ? *entry.alive_bitset : common::bitset_with_max_full(max_doc);
  const std::uint32_t before = meta.num_deleted_docs();

  TESSERA_TRY(apply_deletes_to_segment(alive, reader, entry.delete_cursor, DocOpstampMapping::none(), target));
  // A loaded segment starts from a full set, so the deletes held only in its current file must be
  // merged in here, or those documents would come back to life.
  if (const common::AliveBitSet* current = reader.alive_bitset()) alive.intersect_update(current->bitset());

  const auto deleted = static_cast<std::uint32_t>(max_doc - alive.len());
  // With max_doc 100 and 93 bits left, `deleted` is 7. If the meta already records 7, no file is
  // written and the recorded opstamp stays as it was, though the cursor has moved on.
  if (deleted <= before) {
    entry.meta = meta;
    return {};
  }
  const index::Segment updated = segment.with_delete_meta(deleted, target);
  TESSERA_TRY_VOID(remove_stale_delete_file(updated, target));
  directory::WritePtr writer = TESSERA_TRY(updated.open_write(index::SegmentComponent::Delete));
  TESSERA_TRY_VOID(from_io(common::write_alive_bitset(alive, *writer)));
  TESSERA_TRY_VOID(from_io(writer->terminate()));
  entry.meta = updated.meta();
  return {};
}

}  // namespace tessera::indexer
