// SegmentEntry: what the segment registry keeps per segment, the unit of the
// updater's registers.
#pragma once

#include <optional>

#include "tessera/common/bitset.h"
#include "tessera/index/segment_meta.h"
#include "tessera/indexer/delete_queue.h"

namespace tessera::indexer {

// A copy shares the meta and the delete queue, keeps the cursor's position and
// copies the alive bitset's words, so a copy handed out by the registry can be
// changed (deletes applied, meta replaced) without touching the registry.
struct SegmentEntry {
  index::SegmentMeta meta;
  // The documents still alive after the deletes applied while the segment was
  // fresh; none when that left every document alive or the segment was loaded.
  std::optional<common::BitSet> alive_bitset;
  // Deletes not yet applied to the segment start here.
  DeleteCursor delete_cursor;

  const index::SegmentId& segment_id() const noexcept { return meta.id(); }
};

}  // namespace tessera::indexer
