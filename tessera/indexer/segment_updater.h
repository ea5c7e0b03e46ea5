// SegmentUpdater: on behalf of one index writer, the owner of the index's segment
// registers and of its meta.json.
//
// Every change to the set of segments runs as a task on the updater's pool of one
// thread ("segment_updater0"), so no two ever run at once and they run in the order
// they were scheduled:
//   add segment   a worker's finished segment enters the uncommitted register;
//   commit        deletes are brought up to the commit's opstamp, everything becomes
//                 committed, meta.json is saved, unreferenced files are collected;
//   end merge     a merged segment replaces its sources in their register (and
//                 meta.json is saved again when they were committed).
// Merges run on the pool "merge_thread" (merge_thread0 to merge_thread3), up to four
// at once, and hand their result back to the updater thread.
//
// Concurrency: the handle is shared (copies are held by the writer, its workers, every
// task and the living-files query); the state dies with the last copy, which stops
// both pools (tasks already queued still run). A merge task may hold that copy, so
// the writer's drop does not leave it to chance: shut_down waits for both pools. `active_meta_` and `merge_policy_` are
// reader-writer locks held only to copy or swap a shared reference; the registers have
// their own lock (SegmentManager); `killed_` is one atomic flag, set once. The blocking
// entry points (`schedule_add_segment_blocking`, `schedule_commit_blocking`) must be
// called from outside both pools: a task waiting on the updater thread would wait for
// itself, so such a call stops the program.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tessera/core/channel.h"
#include "tessera/core/error.h"
#include "tessera/directory/managed_directory.h"
#include "tessera/index/index.h"
#include "tessera/index/index_meta.h"
#include "tessera/index/segment_meta.h"
#include "tessera/indexer/delete_queue.h"
#include "tessera/indexer/merge_operation.h"
#include "tessera/indexer/merge_policy.h"
#include "tessera/indexer/segment_entry.h"
#include "tessera/indexer/segment_manager.h"
#include "tessera/indexer/stamper.h"

namespace tessera::indexer {

// The outcome of a merge: the merged segment's meta.
using MergeResult = Result<index::SegmentMeta>;

class SegmentUpdater {
 public:
  // Loads meta.json (a failure is returned before any thread starts), builds the
  // registers from its segments (all committed, each with a copy of `cursor`), starts
  // both pools and makes the metadata read then the active one.
  static Result<SegmentUpdater> create(const index::Index& index, Stamper stamper, const DeleteCursor& cursor);

  const index::Index& index() const;
  // The metadata of the last save (at first, of meta.json at creation).
  std::shared_ptr<const index::IndexMeta> get_active_meta() const;
  std::shared_ptr<const MergePolicy> get_merge_policy() const;
  void set_merge_policy(std::shared_ptr<const MergePolicy> policy) const;

  // Set by the writer's rollback and release; never cleared. Once set, tasks are
  // refused, metadata is no longer saved and finished segments are thrown away.
  void kill() const;
  bool is_killed() const;
  // Kills the updater and waits until the threads of both pools have ended: merges
  // not yet begun are dropped, running ones end without touching the registers, and
  // the updater's queued tasks run (each refuses to act, the updater being killed).
  // Once it returns no thread of this updater touches the index's files, so the
  // writer calls it before releasing its lock. Must be called from outside both pools.
  void shut_down() const;

  // Puts a worker's finished segment into the uncommitted register (then considers
  // merges) on the updater thread and waits. "Segment updater killed" once killed.
  Result<void> schedule_add_segment_blocking(SegmentEntry entry) const;
  // Commits on the updater thread and waits: deletes up to `opstamp` are applied to
  // every segment, all become committed, meta.json records them with `opstamp` and
  // `payload`, garbage is collected and merges are considered. Gives `opstamp`.
  Result<Opstamp> schedule_commit_blocking(Opstamp opstamp, std::optional<std::string> payload) const;

  // Copies of every entry (uncommitted first) with deletes advanced to `target`; the
  // registers are not changed. The first failure is returned.
  Result<std::vector<SegmentEntry>> purge_deletes(Opstamp target) const;
  // The committed, then the uncommitted segments that no live merge names.
  std::pair<std::vector<index::SegmentMeta>, std::vector<index::SegmentMeta>> get_mergeable_segments() const;
  // The files of every segment meta still held anywhere in the process, and meta.json.
  std::unordered_set<std::filesystem::path> list_living_files() const;
  // Records the committed register in meta.json (segments by max_doc, largest first;
  // segments without a live document dropped) and makes it the active metadata.
  // Does nothing once killed.
  Result<void> save_committed_metas(Opstamp opstamp, std::optional<std::string> payload) const;
  // Starts the merge on the merge pool; the segments stay in merge while `merge`
  // lives. InvalidArgument when its segments are not all in one register.
  Result<core::OneshotReceiver<MergeResult>> start_merge(MergeOperation merge) const;
  // Asks the merge policy for merges of each register and starts them; takes exactly
  // one opstamp from the stamper.
  void consider_merge_options() const;
  // Deletes the managed files that no live segment meta names.
  Result<directory::GcReport> run_garbage_collection() const;

  // The register, for the writer's and the tests' inspection.
  SegmentManager& segment_manager() const;
  const MergeOperationInventory& merge_operations() const;

  struct State;

 private:
  explicit SegmentUpdater(std::shared_ptr<State> state) : state_(std::move(state)) {}
  template <typename T, typename Task>
  Result<core::OneshotReceiver<Result<T>>> schedule(Task task) const;
  void end_merge_task(const MergeOperation& merge, SegmentEntry entry, core::OneshotSender<MergeResult> done) const;

  std::shared_ptr<State> state_;
};

// Writes one segment holding the live documents of `entries` (deletes advanced to
// `target` first) and returns its entry: a new meta with the count written and no
// deletes, a copy of the first entry's cursor, no alive set.
Result<SegmentEntry> merge_segments(const index::Index& index, std::vector<SegmentEntry> entries, Opstamp target);

}  // namespace tessera::indexer
