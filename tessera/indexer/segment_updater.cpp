/*
 * Serialises changes to an index's segment registry and its saved metas on one updater thread,
 * while merges do their heavy work on a separate pool. Adding a segment or committing schedules a
 * task there and blocks for its answer; both then ask the merge policy for new merges. A merge
 * runs on the merge pool, then hands its result back to the updater thread, which registers it,
 * saves the metas if the committed set changed, and looks for further merges. Tasks hold copies of
 * the updater that share one State. Once the killed flag is set, new tasks are refused and running
 * ones stop at their next check.
 */
#include "tessera/indexer/segment_updater.h"

#include <algorithm>
#include <atomic>

#include "tessera/core/check.h"
#include "tessera/core/debug_fmt.h"
#include "tessera/core/executor.h"
#include "tessera/core/poison_lock.h"
#include "tessera/index/save_metas.h"
#include "tessera/index/segment.h"
#include "tessera/index/segment_component.h"
#include "tessera/indexer/merger.h"
#include "tessera/indexer/segment_deletes.h"
#include "tessera/indexer/segment_serializer.h"
#include "tessera/log/log.h"

namespace tessera::indexer {

namespace {

constexpr std::string_view kSegmentUpdaterTarget = "tessera::indexer::segment_updater";
// Serves the merge policy lock as well as the active meta lock.
constexpr std::string_view kActiveMetaPoisoned = "called `Result::unwrap()` on an `Err` value";
constexpr std::string_view kKilled = "Segment updater killed";
constexpr std::string_view kLostResult = "A segment_updater future did not success. This should never happen.";

std::string ids_debug(const std::vector<index::SegmentId>& ids) {
  std::string out;
  core::append_debug(out, ids);
  return out;
}

// Waits for a task's result; a task that ended without one is reported.
template <typename T>
Result<T> wait_for(core::OneshotReceiver<Result<T>> receiver) {
  // Blocks until the task answers; an empty outcome means the sender was destroyed without
  // sending, for instance with a task that was dropped.
  std::optional<Result<T>> outcome = std::move(receiver).recv();
  if (!outcome) return std::unexpected(TesseraError::system_error(std::string(kLostResult)));
  return std::move(*outcome);
}

}  // namespace

// Shared by every copy of the updater, including those captured by queued tasks, so it lives at
// least as long as any such task.
struct SegmentUpdater::State {
  State(index::Index idx, SegmentManager manager, Stamper s)
      : index(std::move(idx)), stamper(std::move(s)), segment_manager(std::move(manager)) {}

  index::Index index;
  std::shared_ptr<core::Executor> updater_pool;
  std::shared_ptr<core::Executor> merge_pool;
  Stamper stamper;
  MergeOperationInventory merge_operations;
  // Holds null until `create` fills it, which happens before an updater is handed out; readers can
  // therefore dereference it. It is replaced as a whole and never edited, so a snapshot stays
  // consistent.
  core::PoisonLock<std::shared_ptr<const index::IndexMeta>> active_meta;
  SegmentManager segment_manager;
  core::PoisonLock<std::shared_ptr<const MergePolicy>> merge_policy{std::make_shared<const LogMergePolicy>()};
  std::atomic<bool> killed{false};
};

Result<SegmentUpdater> SegmentUpdater::create(const index::Index& index, Stamper stamper, const DeleteCursor& cursor) {
  std::vector<index::SegmentMeta> segments = TESSERA_TRY(index::load_segment_metas(index));
  auto state = std::make_shared<State>(index::clone_index(index),
                                       SegmentManager::from_segment_metas(segments, cursor), std::move(stamper));
  // One thread, not more: updater tasks run one after another, and `end_merge_task` relies on no
  // commit running between its steps.
  auto updater_pool = core::executor_thread_pool(1, "segment_updater");
  if (!updater_pool) return std::unexpected(TesseraError::system_error("Failed to spawn segment updater thread"));
  state->updater_pool = std::move(*updater_pool);
  auto merge_pool = core::executor_thread_pool(4, "merge_thread");
  if (!merge_pool) return std::unexpected(TesseraError::system_error("Failed to spawn segment merging thread"));
  state->merge_pool = std::move(*merge_pool);
  index::IndexMeta active = TESSERA_TRY(index.load_metas());
  *state->active_meta.lock_or_abort(kActiveMetaPoisoned) = std::make_shared<const index::IndexMeta>(std::move(active));
  return SegmentUpdater(std::move(state));
}

const index::Index& SegmentUpdater::index() const { return state_->index; }

// Returns a shared snapshot; a later commit swaps the pointer but leaves this meta unchanged for
// its holder.
std::shared_ptr<const index::IndexMeta> SegmentUpdater::get_active_meta() const {
  return *state_->active_meta.read_or_abort(kActiveMetaPoisoned);
}

std::shared_ptr<const MergePolicy> SegmentUpdater::get_merge_policy() const {
  return *state_->merge_policy.read_or_abort(kActiveMetaPoisoned);
}

void SegmentUpdater::set_merge_policy(std::shared_ptr<const MergePolicy> policy) const {
  // Declared before the guard so that it is destroyed after it: if this was the last reference to
  // the old policy, its destructor runs with the lock already released.
  std::shared_ptr<const MergePolicy> previous;
  auto guard = state_->merge_policy.lock_or_abort(kActiveMetaPoisoned);
  previous = std::exchange(*guard, std::move(policy));
}

// Nothing here clears the flag again. A task already running is not interrupted; it goes on until
// it tests the flag.
void SegmentUpdater::kill() const { state_->killed.store(true); }
bool SegmentUpdater::is_killed() const { return state_->killed.load(); }

// Killing comes before the pools close, so `schedule` refuses new work and queued merges end at
// their first check instead of running in full.
void SegmentUpdater::shut_down() const {
  kill();
  // Merges first: a running merge may still hand its end to the updater thread, which
  // then still runs it (and finds the updater killed). Updater tasks that start a merge
  // now see the merge pool closed and their merge dropped.
  state_->merge_pool->shut_down();
  state_->updater_pool->shut_down();
}

SegmentManager& SegmentUpdater::segment_manager() const { return state_->segment_manager; }
const MergeOperationInventory& SegmentUpdater::merge_operations() const { return state_->merge_operations; }

// Runs `task` (which returns Result<T>) on the updater thread; refused once killed.
template <typename T, typename Task>
Result<core::OneshotReceiver<Result<T>>> SegmentUpdater::schedule(Task task) const {
  // Tested only when scheduling: a task accepted just before the kill still runs.
  if (is_killed()) return std::unexpected(TesseraError::system_error(std::string(kKilled)));
  auto [sender, receiver] = core::oneshot<Result<T>>();
  state_->updater_pool->spawn([task = std::move(task), sender = std::move(sender)]() mutable {
    sender.send(task());
  });
  return std::move(receiver);
}

Result<void> SegmentUpdater::schedule_add_segment_blocking(SegmentEntry entry) const {
  // The updater pool has a single thread, so a task waiting there for another updater task would
  // wait for itself forever.
  TESSERA_CHECK(!state_->updater_pool->is_own_thread() && !state_->merge_pool->is_own_thread(),
                "a blocking wait on the segment updater must not run on one of its pools");
  // The bool carries no information; it only gives the channel a value to deliver, and the caller
  // drops it.
  auto receiver = TESSERA_TRY(schedule<bool>([self = *this, entry = std::move(entry)]() mutable -> Result<bool> {
    self.state_->segment_manager.add_segment(std::move(entry));
    self.consider_merge_options();
    return true;
  }));
  TESSERA_TRY(wait_for(std::move(receiver)));
  return {};
}

// The steps depend on their order: deletes are applied to copies of the entries, the registry
// takes those copies over, and only then can the metas be saved, as they are read from the
// committed set. A failed garbage collection does not fail the commit.
Result<Opstamp> SegmentUpdater::schedule_commit_blocking(Opstamp opstamp, std::optional<std::string> payload) const {
  TESSERA_CHECK(!state_->updater_pool->is_own_thread() && !state_->merge_pool->is_own_thread(),
                "a blocking wait on the segment updater must not run on one of its pools");
  auto receiver = TESSERA_TRY(schedule<Opstamp>([self = *this, opstamp, payload = std::move(payload)]() mutable
                                                    -> Result<Opstamp> {
    // On failure the registry still holds its former entries, since only the copies were advanced.
    std::vector<SegmentEntry> entries = TESSERA_TRY(self.purge_deletes(opstamp));
    self.state_->segment_manager.commit(std::move(entries));
    TESSERA_TRY_VOID(self.save_committed_metas(opstamp, std::move(payload)));
    (void)self.run_garbage_collection();
    self.consider_merge_options();
    return opstamp;
  }));
  return wait_for(std::move(receiver));
}

// Brings every entry, uncommitted and committed alike, up to the same opstamp and returns the
// updated copies; the caller must put them back into the registry for them to count.
Result<std::vector<SegmentEntry>> SegmentUpdater::purge_deletes(Opstamp target) const {
  std::vector<SegmentEntry> entries = state_->segment_manager.segment_entries();
  for (SegmentEntry& entry : entries) {
    TESSERA_TRY_VOID(advance_segment_deletes(index::Segment(state_->index, entry.meta), entry, target));
  }
  return entries;
}

std::pair<std::vector<index::SegmentMeta>, std::vector<index::SegmentMeta>> SegmentUpdater::get_mergeable_segments()
    const {
  // Segments of a live merge stay in the registry until that merge ends, so they are filtered out
  // here; otherwise the policy could propose them twice. The pair comes back with the committed
  // metas first.
  std::unordered_set<index::SegmentId> in_merge;
  for (const auto& merge : state_->merge_operations.list_live()) {
    in_merge.insert(merge->segment_ids.begin(), merge->segment_ids.end());
  }
  return state_->segment_manager.mergeable_segment_metas(in_merge);
}

std::unordered_set<std::filesystem::path> SegmentUpdater::list_living_files() const {
  std::unordered_set<std::filesystem::path> files;
  // Goes by the index's inventory of metas rather than the registry, so files of segments the
  // registry does not hold, such as one still being merged, also count while the inventory lists
  // them.
  for (const index::SegmentMeta& meta : state_->index.inventory().all()) {
    for (auto& path : index::segment_list_files(meta)) files.insert(std::move(path));
  }
  // The meta file belongs to no segment and has to be added by hand, or garbage collection would
  // not see it as living.
  files.insert(directory::meta_filepath());
  return files;
}

Result<void> SegmentUpdater::save_committed_metas(Opstamp opstamp, std::optional<std::string> payload) const {
  // A killed updater leaves the saved metas as they are and reports success, so callers carry on
  // as after a save.
  if (is_killed()) return {};
  std::vector<index::SegmentMeta> segments = state_->segment_manager.committed_segment_metas();
  // Largest segment first: max_doc values 10, 500 and 70 are saved as 500, 70, 10. The registry
  // lists segments in no particular order, and equal sizes keep whatever order it gave.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const auto& a, const auto& b) { return a.max_doc() > b.max_doc(); });
  index::IndexMeta meta;
  meta.index_settings = state_->index.settings();
  meta.segments = std::move(segments);
  meta.schema = state_->index.schema();
  meta.opstamp = opstamp;
  meta.payload = std::move(payload);
  // Saved before the active meta is swapped, so a failed save leaves readers with the previous
  // one.
  TESSERA_TRY_VOID(index::save_metas(meta, state_->index.directory()));
  auto active = std::make_shared<const index::IndexMeta>(std::move(meta));
  // Outlives the guard's block, so the old meta is released without the lock held.
  std::shared_ptr<const index::IndexMeta> previous;
  {
    auto guard = state_->active_meta.lock_or_abort(kActiveMetaPoisoned);
    previous = std::exchange(*guard, std::move(active));
  }
  return {};
}

Result<directory::GcReport> SegmentUpdater::run_garbage_collection() const {
  LOG_INFO(kSegmentUpdaterTarget, "Running garbage collection");
  // The listing is passed as a function, so the directory decides at which point of the collection
  // it is taken.
  return state_->index.directory().garbage_collect([this] {
    auto living = list_living_files();
    return std::vector<std::filesystem::path>(living.begin(), living.end());
  });
}

Result<core::OneshotReceiver<MergeResult>> SegmentUpdater::start_merge(MergeOperation merge) const {
  // An empty list is a caller's error and ends the program, unlike unknown or mixed segments,
  // which come back as an error.
  if (merge.segment_ids().empty()) core::abort_with("Segment_ids cannot be empty.");
  // The entries are copies; the originals stay registered and usable until `end_merge` replaces
  // them.
  std::vector<SegmentEntry> entries = TESSERA_TRY(state_->segment_manager.start_merge(merge.segment_ids()));
  LOG_INFO(kSegmentUpdaterTarget, "Starting merge  - {}", ids_debug(merge.segment_ids()));
  auto [sender, receiver] = core::oneshot<MergeResult>();
  // Each path through the task either sends one result itself or passes the sender on with the
  // finished entry. The operation moves along too, which keeps it alive, and its segments out of
  // new proposals, until the end of the merge has run.
  state_->merge_pool->spawn([self = *this, merge = std::move(merge), entries = std::move(entries),
                             sender = std::move(sender)]() mutable {
    if (self.is_killed()) {  // queued behind other merges when the writer went away
      sender.send(std::unexpected(TesseraError::system_error(std::string(kKilled))));
      return;
    }
    auto merged = merge_segments(self.state_->index, std::move(entries), merge.target_opstamp());
    if (!merged) {
      LOG_WARN(kSegmentUpdaterTarget, "Merge of {} was cancelled: {}", ids_debug(merge.segment_ids()), merged.error().debug());
      sender.send(std::unexpected(std::move(merged.error())));
      return;
    }
    // Tested again because a merge can take long and the kill may have come meanwhile; the merged
    // entry is then dropped unregistered.
    if (self.is_killed()) {
      sender.send(std::unexpected(TesseraError::system_error(std::string(kKilled))));
      return;
    }
    // The end of the merge runs on the updater thread and answers the merge's
    // channel itself; this merge thread does not wait for it.
    self.state_->updater_pool->spawn([self, merge = std::move(merge), entry = std::move(*merged),
                                      sender = std::move(sender)]() mutable {
      self.end_merge_task(merge, std::move(entry), std::move(sender));
    });
  });
  return std::move(receiver);
}

void SegmentUpdater::end_merge_task(const MergeOperation& merge, SegmentEntry entry,
                                    core::OneshotSender<MergeResult> done) const {
  if (is_killed()) {
    done.send(std::unexpected(TesseraError::system_error(std::string(kKilled))));
    return;
  }
  std::string meta_debug;
  entry.meta.debug_to(meta_debug);
  LOG_INFO(kSegmentUpdaterTarget, "End merge {}", meta_debug);
  // Stays the active meta for the whole task, because commits run on this same thread.
  std::shared_ptr<const index::IndexMeta> previous = get_active_meta();
  // A commit may have passed while the merge ran. With a merge target of 10, a delete at 15 and a
  // last commit now at 20, the cursor still points at 15, and 15 < 20, so the merged segment must
  // catch up to 20 before it replaces its sources. A pending delete at 25 alone is left for a
  // later commit.
  if (const DeleteOperation* pending = entry.delete_cursor.get(); pending && pending->opstamp < previous->opstamp) {
    auto advanced = advance_segment_deletes(index::Segment(state_->index, entry.meta), entry, previous->opstamp);
    if (!advanced) {
      LOG_ERROR(kSegmentUpdaterTarget, "Merge of {} was cancelled (advancing deletes failed): {}", ids_debug(merge.segment_ids()),
                advanced.error().debug());
      done.send(std::unexpected(std::move(advanced.error())));
      return;
    }
  }
  // Copied here because the entry is moved into the registry, while the merge's caller still gets
  // the meta.
  index::SegmentMeta merged_meta = entry.meta;
  auto status = state_->segment_manager.end_merge(merge.segment_ids(), std::move(entry));
  if (!status) {
    done.send(std::unexpected(std::move(status.error())));
    return;
  }
  // Merging uncommitted segments changes nothing in the saved metas, so only a committed merge is
  // saved.
  if (*status == SegmentSetStatus::Committed) {
    // Reuses the last commit's opstamp and payload: a merge rearranges segments but is not a new
    // commit.
    if (auto saved = save_committed_metas(previous->opstamp, previous->payload); !saved) {
      done.send(std::unexpected(std::move(saved.error())));
      return;
    }
  }
  consider_merge_options();
  (void)run_garbage_collection();
  done.send(std::move(merged_meta));
}

// Runs on the updater thread after each add, commit and finished merge, so one merge can make the
// next one possible.
void SegmentUpdater::consider_merge_options() const {
  auto [committed, uncommitted] = get_mergeable_segments();
  std::shared_ptr<const MergePolicy> policy = get_merge_policy();
  const Opstamp current = state_->stamper.stamp();
  // Every operation is registered before the first merge starts, so that none of
  // their segments can be proposed again meanwhile.
  std::vector<MergeOperation> merges;
  // Uncommitted segments may take in deletes up to the current stamp. Committed ones must stop at
  // the last commit, or deletes not yet committed would show in the saved index: with a commit at
  // 40 and a current stamp of 57, a delete at 50 reaches only the uncommitted merges.
  for (auto& candidate : policy->compute_merge_candidates(uncommitted)) {
    merges.push_back(track_merge_operation(state_->merge_operations, std::move(candidate.segment_ids), current));
  }
  const Opstamp committed_opstamp = get_active_meta()->opstamp;
  for (auto& candidate : policy->compute_merge_candidates(committed)) {
    merges.push_back(
        track_merge_operation(state_->merge_operations, std::move(candidate.segment_ids), committed_opstamp));
  }
  for (MergeOperation& merge : merges) {
    // The operation is handed over by value, so a failed start gives it up and does not block its
    // segments from later proposals. The loop goes on with the other merges.
    auto started = start_merge(std::move(merge));
    if (!started) {
      LOG_WARN(kSegmentUpdaterTarget, "Starting the merge failed for the following reason. This is not fatal. {}",
               started.error().message());
    }
  }
}

Result<SegmentEntry> merge_segments(const index::Index& index, std::vector<SegmentEntry> entries, Opstamp target) {
  TESSERA_CHECK(!entries.empty(), "a merge has at least one segment");
  index::Segment merged = TESSERA_TRY(index::create_segment(index));
  // All sources are advanced to one target first, so the merged segment stands at a single point
  // in the sequence of deletes.
  for (SegmentEntry& entry : entries) {
    TESSERA_TRY_VOID(advance_segment_deletes(index::Segment(index, entry.meta), entry, target));
  }
  // Any entry's cursor would do after the common advance; the first is copied for the merged
  // segment, which goes on reading deletes from there.
  DeleteCursor cursor = entries.front().delete_cursor;
  std::vector<index::Segment> sources;
  sources.reserve(entries.size());
  // Built after the advance, because it can change an entry's meta and the merger must read the
  // updated one.
  for (const SegmentEntry& entry : entries) sources.emplace_back(index, entry.meta);
  IndexMerger merger = TESSERA_TRY(index_merger_new(index.schema(), index.settings(), sources));
  // True marks a merge, so documents go straight to the final store even in a sorted index.
  SegmentSerializer serializer = TESSERA_TRY(SegmentSerializer::open(merged, true));
  const std::uint32_t num_docs = TESSERA_TRY(std::move(merger).write(std::move(serializer)));
  index::SegmentMeta meta = index::segment_meta_with_max_doc(merged.meta(), num_docs);
  // The meta carries the count of documents actually written, and no alive bitset is attached
  // since no delete has been applied to the new segment yet.
  return SegmentEntry{std::move(meta), std::nullopt, std::move(cursor)};
}

}  // namespace tessera::indexer
