// Applying deletes to segments. Deletions never rewrite a segment: they clear bits
// of its alive set, and the set is stored as a new delete file
// "<32 hex digits>.<opstamp>.del" whose name carries the opstamp it reflects.
//
// For a fresh segment the two steps fit together: the worker applies, with the
// segment's opstamp mapping, every delete up to the largest opstamp of its
// documents and keeps the resulting alive set in the entry; every later delete is
// newer than all of the segment's documents, so `advance_segment_deletes` applies
// it without a mapping, starting from the entry's set.
//
// Both work on objects the caller owns for the call (the set, the cursor, the
// entry); the segment's files are written only by the updater's thread or by the
// merge that owns the entry.
#pragma once

#include "tessera/common/bitset.h"
#include "tessera/core/error.h"
#include "tessera/index/segment.h"
#include "tessera/indexer/delete_queue.h"
#include "tessera/indexer/doc_opstamp_mapping.h"
#include "tessera/indexer/segment_entry.h"
#include "tessera/reader/segment_reader.h"

namespace tessera::indexer {

// Applies every operation at the cursor stamped at most `target`, in order: each
// clears the bit of every document holding its term that the mapping says is older
// than it (an absent term hits nothing). The cursor ends on the first operation
// above `target`, or at the end. Whether any document was hit (also one whose bit
// was already clear). The reader's errors are returned as they are.
Result<bool> apply_deletes_to_segment(common::BitSet& alive, const reader::SegmentReader& segment,
                                      DeleteCursor& cursor, const DocOpstampMapping& mapping, Opstamp target);

// Brings the entry of `segment` up to `target`: applies the pending
// deletes (no mapping) from the entry's alive set (or a full one), intersects with
// the segment's current delete file, and when more documents are deleted than the
// meta records, writes the delete file of `target` and gives the entry a meta with
// the delete record (deleted, target). `segment` carries the entry's meta. The
// entry's alive set is left as it was.
// Returns at once when the meta already records `target`, and opens nothing when
// the entry has neither an alive set nor a pending delete. After a failure only the
// entry's cursor may have moved.
Result<void> advance_segment_deletes(const index::Segment& segment, SegmentEntry& entry, Opstamp target);

}  // namespace tessera::indexer
