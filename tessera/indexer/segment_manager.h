// SegmentManager: the index writer's registry of the segments that make up the
// index while it is written, owned by the segment updater.
//
// Two sets, each a map from segment id to SegmentEntry:
//   uncommitted  segments written since the last commit, and merges of such segments;
//   committed    the segments of the last commit (at start those of meta.json), and
//                merges of such segments.
// A segment id is never in both: new segments get new ids and `commit` moves
// everything into the committed set at once. The sets' iteration order is
// unspecified; callers that need an order sort.
//
// Concurrency: every operation takes `sets_`' reader-writer lock itself and holds it
// only around map operations, never while calling out; readers (`segment_entries`,
// `mergeable_segment_metas`, `start_merge`) run in parallel, writers exclude
// everyone. A poisoned lock stops the program ("Failed to acquire read lock on
// SegmentManager." / "Failed to acquire write lock on SegmentManager.").
#pragma once

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/core/poison_lock.h"
#include "tessera/index/segment_id.h"
#include "tessera/index/segment_meta.h"
#include "tessera/indexer/segment_entry.h"

namespace tessera::indexer {

// In which set a merge ended.
enum class SegmentSetStatus { Committed, Uncommitted };

class SegmentManager {
 public:
  // A registry whose committed set holds one entry per meta (no alive bitset, a copy
  // of `cursor`; a repeated id replaces the earlier one) and whose uncommitted set
  // is empty.
  static SegmentManager from_segment_metas(const std::vector<index::SegmentMeta>& metas, const DeleteCursor& cursor);

  SegmentManager(SegmentManager&& other) noexcept;

  // Puts the entry into the uncommitted set (replacing one of the same id).
  void add_segment(SegmentEntry entry);
  // Empties both sets, then puts every entry into the committed set.
  void commit(std::vector<SegmentEntry> entries);
  // Copies of every entry: the uncommitted ones first, then the committed ones.
  std::vector<SegmentEntry> segment_entries();
  // The metas of the committed set, then of the uncommitted set, each without the
  // segments in `in_merge`.
  std::pair<std::vector<index::SegmentMeta>, std::vector<index::SegmentMeta>> mergeable_segment_metas(
      const std::unordered_set<index::SegmentId>& in_merge);
  // Copies of the entries of `ids`, in list order, when all are uncommitted or all
  // committed; otherwise InvalidArgument "Merge operation sent for segments that are
  // not all uncommited or commited." and nothing changes.
  Result<std::vector<SegmentEntry>> start_merge(const std::vector<index::SegmentId>& ids);
  // Replaces the merged segments by `merged` in the set that held them all, in one
  // step. When they are not all in one set (after a rollback, for instance) logs two
  // warnings, registers nothing and fails with InvalidArgument.
  Result<SegmentSetStatus> end_merge(const std::vector<index::SegmentId>& merged_ids, SegmentEntry merged);
  // Drops the committed segments without a live document, then lists the metas of
  // the committed set. The two steps are not one atomic step.
  std::vector<index::SegmentMeta> committed_segment_metas();

 private:
  using SegmentSet = std::unordered_map<index::SegmentId, SegmentEntry>;
  struct Sets {
    SegmentSet uncommitted;
    SegmentSet committed;
  };
  SegmentManager() = default;
  core::PoisonLock<Sets>::Guard write();
  core::PoisonLock<Sets>::ReadGuard read();

  core::PoisonLock<Sets> sets_;
};

}  // namespace tessera::indexer
