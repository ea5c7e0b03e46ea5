/*
 * Runs a SegmentUpdater on an index in a temporary directory and checks what commits, merges,
 * garbage collection and kill() leave in its registers, in meta.json and on disk. The fixture owns
 * the index, the delete queue, the stamper and the merge policy that an updater from make() works
 * with. A test writes a segment with entry(), hands it over with schedule_add_segment_blocking,
 * and sees it in meta.json after schedule_commit_blocking. The scripted policy proposes no merges,
 * so those that run are started by the tests themselves.
 */
#include "tessera/indexer/segment_updater.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tessera/core/threads.h"
#include "tessera/index/segment_component.h"
#include "tessera/log/log.h"
#include "tests/support/set_up.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "tests/tessera/indexer/updater_fixture.h"

namespace tessera::indexer {
namespace {

using namespace tessera::indexer::testing;
using tessera::testing::TestIndex;

// A merge policy that proposes nothing (merges are started by the tests) and can
// hold the updater thread inside a consideration until the test lets it go.
class ScriptedPolicy final : public MergePolicy {
 public:
  void debug_to(std::string& out) const override { out += "ScriptedPolicy"; }
  // Runs on the updater thread while the test thread sets and reads the same fields, so the mutex
  // guards them. They are mutable because the interface makes this method const.
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const index::SegmentMeta>) const override {
    std::unique_lock lock(mutex_);
    ++calls_;
    if (hold_) {
      held_ = true;
      changed_.notify_all();
      // Waiting gives up the mutex, which lets release() and calls() take it while this thread is
      // parked.
      changed_.wait(lock, [&] { return !hold_; });
    }
    return {};
  }
  // Call this before the action whose consideration is to be held; a consideration already past
  // the check is not stopped.
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  // Returns once a consideration is really parked, not merely requested. held_ stays set
  // afterwards, so one policy object serves one round of hold and release.
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool hold_ = false;
  mutable bool held_ = false;
  mutable int calls_ = 0;
};

struct UpdaterTest : ::testing::Test {
  TestIndex test;
  // Refers into test, which therefore has to be declared first.
  const index::Index& index = *test.index;
  DeleteQueue queue;
  Stamper stamper;
  std::shared_ptr<ScriptedPolicy> policy = std::make_shared<ScriptedPolicy>();

  // Sets the shared policy right after creation, so that a test can hold or count considerations
  // through its own pointer.
  SegmentUpdater make() {
    auto updater = SegmentUpdater::create(index, stamper, queue.cursor());
    ::tessera::testing::require_set_up(updater);
    updater->set_merge_policy(policy);
    return std::move(*updater);
  }
  // Writes the segment's files but registers nothing. The delete cursor is taken now, so deletes
  // pushed later still apply to these documents.
  SegmentEntry entry(const std::vector<std::string>& words) {
    auto e = write_entry(index, docs_of(words), queue.cursor());
    ::tessera::testing::require_set_up(e);
    return std::move(*e);
  }
  // Reads the metas through the index, not from the updater's memory, so it shows what a commit
  // has really saved.
  std::vector<std::uint32_t> committed_max_docs() {
    auto meta = index.load_metas();
    ::tessera::testing::require_set_up(meta);
    std::vector<std::uint32_t> max_docs;
    for (const auto& s : meta->segments) max_docs.push_back(s.max_doc());
    return max_docs;
  }
  std::string meta_text() { return tessera::testing::read_file(test.dir.path() / "meta.json"); }
};

// Gives n different words: words("w", 3) is "w0", "w1", "w2".
std::vector<std::string> words(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST_F(UpdaterTest, AnEmptyIndexGivesEmptyRegistersAndNamedPoolThreads) {
  {
    SegmentUpdater updater = make();
    EXPECT_TRUE(updater.segment_manager().segment_entries().empty());
    EXPECT_EQ(updater.get_active_meta()->opstamp, 0u);
    EXPECT_EQ(core::live_thread_count("segment_updater0"), 1u);
    // The merge pool has exactly four threads, numbered 0 to 3; the next line checks that there is
    // no fifth.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(core::live_thread_count("merge_thread" + std::to_string(i)), 1u);
    EXPECT_EQ(core::live_thread_count("merge_thread4"), 0u);
    // Both handles end at the closing brace, and the thread count after it must be zero, so
    // destroying the last one has to wait for the threads.
    SegmentUpdater second = updater;  // a copy keeps the pools
  }
  EXPECT_EQ(core::live_thread_count("segment_updater0"), 0u);

  // A load failure returns before any thread starts.
  std::filesystem::remove(test.dir.path() / "meta.json");
  auto failed = SegmentUpdater::create(index, stamper, queue.cursor());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), TesseraError::Kind::OpenReadError);
  EXPECT_EQ(core::live_thread_count("segment_updater0"), 0u);
}

TEST_F(UpdaterTest, CommitSavesSegmentsLargestFirstInThePrettyForm) {
  SegmentUpdater updater = make();
  // Added in neither ascending nor descending order, so the sorted result cannot come from the
  // order of arrival.
  for (int n : {10, 300, 7}) ASSERT_TRUE(updater.schedule_add_segment_blocking(entry(words("w", n))).has_value());
  // Starts after the adds, so the message counts below belong to the commit alone.
  log::ScopedCapture capture(log::Level::Info);
  auto committed = updater.schedule_commit_blocking(5, "first");
  ASSERT_TRUE(committed.has_value()) << committed.error().debug();
  EXPECT_EQ(*committed, 5u);

  EXPECT_EQ(committed_max_docs(), (std::vector<std::uint32_t>{300, 10, 7}));
  const std::string text = meta_text();
  // Pins the layout of meta.json as text: two-space indentation and a newline at the end.
  EXPECT_TRUE(text.starts_with("{\n  \"index_settings\": {")) << text;
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_EQ(updater.get_active_meta()->opstamp, 5u);
  EXPECT_EQ(updater.get_active_meta()->payload, "first");
  // The second list holds the uncommitted segments; the commit has moved all three to the
  // committed register.
  EXPECT_TRUE(updater.segment_manager().mergeable_segment_metas({}).second.empty());
  auto messages = capture.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "save metas"), 1);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Running garbage collection"), 1);

  // A commit with nothing new still rewrites meta.json with its opstamp and payload.
  ASSERT_TRUE(updater.schedule_commit_blocking(6, std::nullopt).has_value());
  // The missing payload replaces "first" instead of keeping it, and the three segments stay.
  auto meta = index.load_metas();
  EXPECT_EQ(meta->opstamp, 6u);
  EXPECT_EQ(meta->payload, std::nullopt);
  EXPECT_EQ(meta->segments.size(), 3u);
}

TEST_F(UpdaterTest, AFullyDeletedSegmentLeavesMetaJsonAndItsFilesAreCollected) {
  SegmentUpdater updater = make();
  SegmentEntry doomed = entry({"a", "b"});
  // The id and the path are taken now because the entry is moved away below.
  const index::SegmentId doomed_id = doomed.segment_id();
  const std::filesystem::path idx = test.dir.path() / index::segment_file_path(doomed.meta, index::SegmentComponent::Postings);
  ASSERT_TRUE(updater.schedule_add_segment_blocking(std::move(doomed)).has_value());
  ASSERT_TRUE(updater.schedule_add_segment_blocking(entry({"c"})).has_value());
  ASSERT_TRUE(updater.schedule_commit_blocking(stamper.stamp(), std::nullopt).has_value());
  EXPECT_TRUE(std::filesystem::exists(idx));

  // Stamped after the commit, so the deletes are newer than the segment. Together they cover both
  // of its documents.
  queue.push(DeleteOperation{stamper.stamp(), schema::term_from_field_text(kBody, "a")});
  queue.push(DeleteOperation{stamper.stamp(), schema::term_from_field_text(kBody, "b")});
  // This commit applies the deletes, drops the segment that has no document left, and collects its
  // files, all before it returns.
  ASSERT_TRUE(updater.schedule_commit_blocking(stamper.stamp(), std::nullopt).has_value());
  EXPECT_EQ(committed_max_docs(), (std::vector<std::uint32_t>{1}));
  for (const auto& e : updater.segment_manager().segment_entries()) EXPECT_NE(e.segment_id(), doomed_id);
  EXPECT_FALSE(std::filesystem::exists(idx));
  // The surviving segment must still be readable after the collection.
  EXPECT_EQ(*find_note(index, "c"), "note of c");
}

TEST_F(UpdaterTest, LivingFilesFollowTheLiveMetas) {
  SegmentUpdater updater = make();
  EXPECT_EQ(updater.list_living_files(), (std::unordered_set<std::filesystem::path>{"meta.json"}));

  // A meta held outside the registers (as by a running merge) keeps its files.
  std::optional<SegmentEntry> held = entry({"x"});
  // Living files are listed relative to the index directory; the checks on disk below add the
  // directory.
  const std::filesystem::path store = index::segment_file_path(held->meta, index::SegmentComponent::Store);
  const std::filesystem::path temp = index::segment_file_path(held->meta, index::SegmentComponent::TempStore);
  EXPECT_TRUE(updater.list_living_files().contains(store));
  EXPECT_FALSE(updater.list_living_files().contains(temp));  // the flag was cleared
  ASSERT_TRUE(updater.run_garbage_collection().has_value());
  EXPECT_TRUE(std::filesystem::exists(test.dir.path() / store));

  auto fresh = index::create_segment(index);
  // A segment that was just created still counts its temporary store as living, unlike the
  // finished one above.
  EXPECT_TRUE(updater.list_living_files().contains(index::segment_file_path(fresh->meta(), index::SegmentComponent::TempStore)));

  held.reset();
  // Dropping the last meta takes the file off the list, but only the collection below removes it
  // from disk.
  EXPECT_FALSE(updater.list_living_files().contains(store));
  ASSERT_TRUE(updater.run_garbage_collection().has_value());
  EXPECT_FALSE(std::filesystem::exists(test.dir.path() / store));
}

TEST_F(UpdaterTest, StartMergeNeedsSegmentsOfOneRegister) {
  SegmentUpdater updater = make();
  // Leaves "c" in the committed register and "u" in the uncommitted one, so a merge of both mixes
  // the registers.
  SegmentEntry committed = entry({"c"});
  const index::SegmentId c = committed.segment_id();
  ASSERT_TRUE(updater.schedule_add_segment_blocking(std::move(committed)).has_value());
  ASSERT_TRUE(updater.schedule_commit_blocking(stamper.stamp(), std::nullopt).has_value());
  SegmentEntry uncommitted = entry({"u"});
  const index::SegmentId u = uncommitted.segment_id();
  ASSERT_TRUE(updater.schedule_add_segment_blocking(std::move(uncommitted)).has_value());

  log::ScopedCapture capture(log::Level::Info);
  auto started = updater.start_merge(track_merge_operation(updater.merge_operations(), {u, c}, 9));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(*started.error().text(), "Merge operation sent for segments that are not all uncommited or commited.");
  EXPECT_TRUE(capture.messages().empty());  // no "Starting merge" line
  // The refused call must let go of its merge operation, or both segments would stay blocked for
  // later merges.
  EXPECT_EQ(updater.merge_operations().num_live(), 0u);

  // While a merge operation lives its segments are not mergeable; released, they are again.
  {
    // Tracking the operation is enough to hide "u", even though no merge was started. "c" is not
    // part of it and stays listed.
    MergeOperation planned = track_merge_operation(updater.merge_operations(), {u}, 9);
    auto [committed_list, uncommitted_list] = updater.get_mergeable_segments();
    EXPECT_EQ(committed_list.size(), 1u);
    EXPECT_TRUE(uncommitted_list.empty());
  }
  EXPECT_EQ(updater.get_mergeable_segments().second.size(), 1u);
}

TEST_F(UpdaterTest, EmptyMergeIdsStop) {
  // The updater's threads are already running when the death test starts. This style runs the test
  // again in a fresh process instead of continuing in a fork of a process with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SegmentUpdater updater = make();
  EXPECT_DEATH((void)updater.start_merge(track_merge_operation(updater.merge_operations(), {}, 1)),
               "Segment_ids cannot be empty.");
}

// A policy that commits from inside a consideration, that is from the updater thread.
class CommittingPolicy final : public MergePolicy {
 public:
  // Holds a plain pointer, so the updater must stay alive as long as considerations can run.
  explicit CommittingPolicy(const SegmentUpdater* updater) : updater_(updater) {}
  void debug_to(std::string& out) const override { out += "CommittingPolicy"; }
  // Queues a commit to the updater's single thread and waits for it on that same thread. The wait
  // could never end, so the updater stops the process instead.
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const index::SegmentMeta>) const override {
    (void)updater_->schedule_commit_blocking(1, std::nullopt);
    return {};
  }

 private:
  const SegmentUpdater* updater_;
};

TEST_F(UpdaterTest, ABlockingWaitOnAPoolThreadStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The whole scenario stands inside the statement, so the updater and its threads exist only in
  // the child process that dies.
  EXPECT_DEATH(
      {
        SegmentUpdater updater = make();
        updater.set_merge_policy(std::make_shared<CommittingPolicy>(&updater));
        (void)updater.schedule_add_segment_blocking(entry({"a"}));
      },
      "must not run on one of its pools");
}

TEST_F(UpdaterTest, EachConsiderationTakesExactlyOneOpstamp) {
  SegmentUpdater updater = make();
  // peek() reads the next opstamp without taking it, so the differences below count only what the
  // considerations took.
  const Opstamp before = stamper.peek();
  updater.consider_merge_options();
  EXPECT_EQ(stamper.peek(), before + 1);
  ASSERT_TRUE(updater.schedule_add_segment_blocking(entry({"a"})).has_value());  // considers once more
  EXPECT_EQ(stamper.peek(), before + 2);
  // Two considerations, one direct and one after the add, times two registers make four calls.
  // Creating the updater adds none.
  EXPECT_EQ(policy->calls(), 4);  // each consideration asks for both registers
}

TEST_F(UpdaterTest, AKilledUpdaterRefusesTasksAndSavesNothing) {
  SegmentUpdater updater = make();
  const std::string before = meta_text();
  updater.kill();
  // Writing the segment still works, as entry() does not go through the updater; only the
  // scheduled tasks are refused.
  for (const auto& error : {updater.schedule_add_segment_blocking(entry({"a"})).error(),
                            updater.schedule_commit_blocking(3, "p").error()}) {
    EXPECT_EQ(error.kind(), TesseraError::Kind::SystemError);
    EXPECT_EQ(*error.text(), "Segment updater killed");
  }
  // Saving directly reports success although it writes nothing, so the unchanged text of meta.json
  // is the real check.
  EXPECT_TRUE(updater.save_committed_metas(4, "p").has_value());
  EXPECT_EQ(meta_text(), before);
}

TEST_F(UpdaterTest, UncommittedSegmentsAreMergedAndReachMetaJsonAtTheNextCommit) {
  SegmentUpdater updater = make();
  ASSERT_TRUE(updater.schedule_add_segment_blocking(entry({"a", "b"})).has_value());
  // Pushed between the two adds with a stamp lower than the merge's target below, so the merge has
  // to apply it.
  queue.push(DeleteOperation{stamper.stamp(), schema::term_from_field_text(kBody, "a")});
  ASSERT_TRUE(updater.schedule_add_segment_blocking(entry({"c"})).has_value());
  auto [committed_list, uncommitted_list] = updater.get_mergeable_segments();
  ASSERT_EQ(uncommitted_list.size(), 2u);
  auto started = updater.start_merge(track_merge_operation(
      updater.merge_operations(), {uncommitted_list[0].id(), uncommitted_list[1].id()}, stamper.stamp()));
  ASSERT_TRUE(started.has_value()) << started.error().debug();
  // The outer result says whether an answer arrived at all, the inner one how the merge ended.
  auto merged = std::move(*started).recv();
  ASSERT_TRUE(merged.has_value());
  ASSERT_TRUE(merged->has_value()) << merged->error().debug();
  // Three documents went in, "a", "b" and "c".
  EXPECT_EQ((*merged)->max_doc(), 2u);  // "a" was deleted before the merge's target

  ASSERT_TRUE(updater.schedule_commit_blocking(stamper.stamp(), std::nullopt).has_value());
  auto meta = index.load_metas();
  // The commit saves the merged segment in place of its two sources, under the id that the merge
  // reported.
  ASSERT_EQ(meta->segments.size(), 1u);
  EXPECT_EQ(meta->segments[0].id(), (*merged)->id());
  EXPECT_EQ(*find_note(index, "b"), "note of b");
  EXPECT_EQ(*find_note(index, "c"), "note of c");
  EXPECT_EQ(*find_note(index, "a"), std::nullopt);
}

TEST_F(UpdaterTest, AMergeWhoseSourcesWereRolledBackNeverReachesMetaJson) {
  SegmentUpdater updater = make();
  ASSERT_TRUE(updater.schedule_add_segment_blocking(entry({"a"})).has_value());
  ASSERT_TRUE(updater.schedule_add_segment_blocking(entry({"b"})).has_value());
  auto sources = updater.get_mergeable_segments().second;
  ASSERT_EQ(sources.size(), 2u);

  // Hold the updater thread inside a consideration, so the merge's end waits behind it.
  policy->hold();
  // Needs a thread of its own: the add returns only after its consideration, which is the one
  // being held.
  std::thread adder([&] { (void)updater.schedule_add_segment_blocking(entry({"c"})); });
  policy->wait_until_held();
  log::ScopedCapture capture(log::Level::Warn);
  // The merge itself runs on the merge pool and can proceed, but its end needs the updater thread,
  // which is still parked.
  auto started = updater.start_merge(
      track_merge_operation(updater.merge_operations(), {sources[0].id(), sources[1].id()}, stamper.stamp()));
  ASSERT_TRUE(started.has_value());
  // Must come before release(), or the end of the merge could still find its sources. It empties
  // the registers, so "c" goes as well.
  updater.segment_manager().commit({});  // the sources vanish, as after a rollback
  policy->release();
  adder.join();

  auto merged = std::move(*started).recv();
  ASSERT_TRUE(merged.has_value());
  ASSERT_FALSE(merged->has_value());
  EXPECT_EQ(merged->error().kind(), TesseraError::Kind::InvalidArgument);
  auto lines = capture.messages();
  // Two warnings are expected in this order, first the ids of the merge and then the reason.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("segment_ids: [")) << lines[0];
  EXPECT_EQ(lines[1], "couldn't find segment in SegmentManager");

  // Shows that the updater goes on working after the failed merge.
  ASSERT_TRUE(updater.schedule_add_segment_blocking(entry({"d"})).has_value());
  ASSERT_TRUE(updater.schedule_commit_blocking(stamper.stamp(), std::nullopt).has_value());
  // Had the merged segment been registered, a second entry with two documents would appear here.
  EXPECT_EQ(committed_max_docs(), (std::vector<std::uint32_t>{1}));  // only "d"
  EXPECT_EQ(*find_note(index, "d"), "note of d");
  EXPECT_EQ(*find_note(index, "a"), std::nullopt);
}

}  // namespace
}  // namespace tessera::indexer
