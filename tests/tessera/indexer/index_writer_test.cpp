#include "tessera/indexer/index_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "tessera/core/threads.h"
#include "tessera/index/segment.h"
#include "tessera/indexer/segment_writer.h"
#include "tessera/indexer/writer_acquisition.h"
#include "tessera/log/log.h"
#include "tests/support/eventually.h"
#include "tests/support/faulty_directory.h"
#include "tests/support/sanitizers.h"
#include "tests/support/set_up.h"
#include "tests/tessera/indexer/updater_fixture.h"

namespace tessera::indexer {
namespace {

using namespace tessera::indexer::testing;
using tessera::testing::TestIndex;

schema::Document doc_of(const std::string& word) {
  schema::Document doc;
  doc.add_text(kBody, word + " all");
  doc.add_text(kNote, "note of " + word);
  return doc;
}

schema::Term body_term(const std::string& word) { return schema::term_from_field_text(kBody, word); }

// The live documents of the committed segments.
std::uint64_t committed_docs(const index::Index& index) {
  auto meta = index.load_metas();
  ::tessera::testing::require_set_up(meta);
  std::uint64_t total = 0;
  for (const auto& segment : meta->segments) {
    auto reader = reader::segment_reader_open(index, segment);
    EXPECT_TRUE(reader.has_value());
    if (reader) total += reader->num_docs();
  }
  return total;
}

std::optional<std::string> note_of(const index::Index& index, const std::string& word) {
  auto note = find_note(index, word);
  EXPECT_TRUE(note.has_value()) << note.error().debug();
  return note ? *note : std::nullopt;
}

struct IndexWriterTest : ::testing::Test {
  TestIndex test;
  const index::Index& index = *test.index;

  // The caller asserts that the writer opened before it uses it.
  Result<IndexWriter> open(std::size_t threads = 1, std::size_t budget = 16'000'000) {
    return index_writer_for_budget(index, threads, budget);
  }

  // A writer over the test index through a directory that fails at the step `plan` names.
  Result<IndexWriter> open_faulty(std::size_t threads, std::size_t budget) {
    auto faulty = tessera::testing::open_faulty_index(test.dir.path(), plan);
    if (!faulty) return std::unexpected(std::move(faulty.error()));
    return index_writer_for_budget(*faulty, threads, budget);
  }
  std::shared_ptr<tessera::testing::FaultPlan> plan = std::make_shared<tessera::testing::FaultPlan>();
};

TEST_F(IndexWriterTest, BudgetTable) {
  struct Row {
    std::size_t budget;
    const char* error;  // null: accepted
  };
  for (const Row& row : {Row{2'999'999, "The memory arena in bytes per thread needs to be at least 3000000."},
                         Row{3'000'000, nullptr}, Row{4'293'967'295, nullptr},
                         Row{4'293'967'296, "The memory arena in bytes per thread cannot exceed 4293967295"}}) {
    SCOPED_TRACE(row.budget);
    {
      auto writer = index_writer_for_budget(index, 1, row.budget);
      if (row.error) {
        ASSERT_FALSE(writer.has_value());
        EXPECT_EQ(writer.error().kind(), TesseraError::Kind::InvalidArgument);
        EXPECT_EQ(*writer.error().text(), row.error);
      } else {
        ASSERT_TRUE(writer.has_value()) << writer.error().debug();
      }
    }
    // Whatever happened, the lock is free again.
    EXPECT_TRUE(acquire_index_writer(index, 1, 3'000'000).has_value());
  }
}

TEST_F(IndexWriterTest, OpstampsOrderAdditionsAgainstDeletions) {
  Opstamp last = 0;
  {
    auto writer = open();
    ASSERT_TRUE(writer.has_value()) << writer.error().debug();
    // A new index's metadata holds opstamp 0: the first operation comes after it.
    EXPECT_EQ(*writer->add_document(doc_of("x")), 1u);
    EXPECT_EQ(*writer->add_document(doc_of("x")), 2u);
    EXPECT_EQ(writer->delete_term(body_term("x")), 3u);  // removes both
    EXPECT_EQ(writer->delete_term(body_term("y")), 4u);
    EXPECT_EQ(*writer->add_document(doc_of("y")), 5u);  // added after its deletion: stays
    // Each consideration of merges (after the segment's hand-over, after each
    // commit) takes a stamp of its own.
    const Opstamp first = *writer->commit();
    EXPECT_GE(first, 6u);
    EXPECT_EQ(note_of(index, "x"), std::nullopt);
    EXPECT_EQ(note_of(index, "y"), "note of y");
    last = *writer->commit();  // nothing added: still a commit with a stamp of its own
    EXPECT_GT(last, first);
    EXPECT_EQ(index.load_metas()->opstamp, last);
  }
  auto again = open();
  ASSERT_TRUE(again.has_value()) << again.error().debug();
  EXPECT_EQ(again->committed_opstamp(), last);
  EXPECT_EQ(again->delete_term(body_term("nothing")), last + 1);  // starts just after the last commit's stamp
}

schema::Document doc_noted(const std::string& word, const std::string& note) {
  schema::Document doc;
  doc.add_text(kBody, word + " all");
  doc.add_text(kNote, note);
  return doc;
}

// A policy under which the writer's segments are never merged.
void merge_nothing(const IndexWriter& writer) {
  auto policy = std::make_shared<LogMergePolicy>();
  policy->min_num_segments = 100;
  writer.segment_updater().set_merge_policy(policy);
}

// Commits eight segments of one level, segment k holding "id<k>" and pads
// "pad<k>_<j>", without merging them. Segment `s` is listed first by the default
// policy (the largest) when `s_first`, last otherwise. The last commit's opstamp.
Opstamp commit_eight_segments(IndexWriter& writer, int s, bool s_first) {
  merge_nothing(writer);
  Opstamp committed = 0;
  for (int k = 0; k < 8; ++k) {
    const int pads = (k == s) == s_first ? 2 : 1;
    EXPECT_TRUE(writer.add_document(doc_noted(fmt::format("id{}", k), "old")).has_value());
    for (int j = 0; j < pads; ++j) EXPECT_TRUE(writer.add_document(doc_of(fmt::format("pad{}_{}", k, j))));
    auto done = writer.commit();
    EXPECT_TRUE(done.has_value()) << done.error().debug();
    if (done) committed = *done;
  }
  return committed;
}

// The last commit's opstamp is already that of the deletes it applied and of the
// merges of committed segments: a new writer's first operation must come after it,
// or the default policy's merge of the eight segments treats it as committed.
TEST_F(IndexWriterTest, AReplacedDocumentStaysReplacedWhenTheReopenedWriterMerges) {
  for (const bool s_first : {true, false}) {
    SCOPED_TRACE(s_first ? "the segment with deletes merged first" : "the segment with deletes merged last");
    TestIndex fresh;
    constexpr int s = 3;
    Opstamp committed = 0;
    {
      auto writer = index_writer_for_budget(*fresh.index, 1, 16'000'000);
      ASSERT_TRUE(writer.has_value()) << writer.error().debug();
      commit_eight_segments(*writer, s, s_first);
      writer->delete_term(body_term(fmt::format("pad{}_0", s)));  // segment s gets a delete record
      committed = *writer->commit();
    }
    auto writer = index_writer_for_budget(*fresh.index, 1, 16'000'000);
    ASSERT_TRUE(writer.has_value()) << writer.error().debug();
    EXPECT_GT(writer->delete_term(body_term(fmt::format("id{}", s))), committed);
    ASSERT_TRUE(writer->add_document(doc_noted(fmt::format("id{}", s), "new")).has_value());
    {
      // The flushed segment's hand-over starts the merge of the eight; it ends (and
      // saves meta.json) before the commit.
      auto prepared = writer->prepare_commit();
      ASSERT_TRUE(prepared.has_value()) << prepared.error().debug();
      ASSERT_TRUE(tessera::testing::eventually([&] { return fresh.index->load_metas()->segments.size() == 1; }))
          << "the eight segments were not merged";
      ASSERT_TRUE(std::move(*prepared).commit().has_value());
    }
    ASSERT_EQ(fresh.index->load_metas()->segments.size(), 2u);
    auto notes = live_notes(*fresh.index, fmt::format("id{}", s));
    ASSERT_TRUE(notes.has_value()) << notes.error().debug();
    EXPECT_EQ(*notes, std::vector<std::string>{"new"});
    EXPECT_EQ(note_of(*fresh.index, fmt::format("pad{}_0", s)), std::nullopt);
  }
}

TEST_F(IndexWriterTest, AMergeOfCommittedSegmentsNeverPublishesAnUncommittedDeletion) {
  for (const bool s_first : {true, false}) {
    SCOPED_TRACE(s_first ? "the deleted document's segment merged first" : "merged last");
    TestIndex fresh;
    constexpr int s = 5;
    {
      auto writer = index_writer_for_budget(*fresh.index, 1, 16'000'000);
      ASSERT_TRUE(writer.has_value()) << writer.error().debug();
      commit_eight_segments(*writer, s, s_first);
    }
    auto writer = index_writer_for_budget(*fresh.index, 1, 16'000'000);
    ASSERT_TRUE(writer.has_value()) << writer.error().debug();
    writer->delete_term(body_term(fmt::format("id{}", s)));
    ASSERT_TRUE(writer->add_document(doc_of("other")).has_value());
    {
      // The flushed segment's hand-over starts the merge of the eight; nothing is committed.
      auto prepared = writer->prepare_commit();
      ASSERT_TRUE(prepared.has_value()) << prepared.error().debug();
    }
    ASSERT_TRUE(tessera::testing::eventually([&] { return fresh.index->load_metas()->segments.size() == 1; }))
        << "the eight segments were not merged";
    auto live = live_notes(*fresh.index, fmt::format("id{}", s));
    ASSERT_TRUE(live.has_value()) << live.error().debug();
    EXPECT_EQ(*live, std::vector<std::string>{"old"}) << "the merge saved a deletion that was never committed";
    ASSERT_TRUE(writer->rollback().has_value());
    EXPECT_EQ(note_of(*fresh.index, fmt::format("id{}", s)), "old");
  }
}

TEST_F(IndexWriterTest, WorkersAreNumberedForTheWritersLife) {
  auto writer = open(4, 64'000'000);
  ASSERT_TRUE(writer.has_value()) << writer.error().debug();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(core::live_thread_count("thrd-tessera-index" + std::to_string(i)), 1u);
  ASSERT_TRUE(writer->prepare_commit().has_value());
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(tessera::testing::eventually(
        [&] { return core::live_thread_count("thrd-tessera-index" + std::to_string(i)) == 0; }));
    EXPECT_EQ(core::live_thread_count("thrd-tessera-index" + std::to_string(i + 4)), 1u);
  }
  EXPECT_EQ(writer->num_workers(), 4u);
}

// A document of 300 words of its own, so that every one grows the term table.
schema::Document wide_doc(int n) {
  std::string body;
  for (int w = 0; w < 300; ++w) body += fmt::format("d{}w{} ", n, w);
  schema::Document doc;
  doc.add_text(kBody, body);
  return doc;
}

// At the smallest budget (flush limit 2 000 000 bytes) a fresh segment writer's
// table and first arena page leave room for many small documents; documents of
// new terms, whose key records and sorting room count with the postings arena,
// flush segments of a few dozen documents each.
TEST_F(IndexWriterTest, AtTheSmallestBudgetSegmentsFlushWhenTheArenaFills) {
  struct Row {
    const char* docs;
    int count;
    std::size_t min_segments;
    std::size_t max_segments;
  };
  for (const Row& row : {Row{"small", 40, 1, 1}, Row{"wide", 600, 2, 40}}) {
    SCOPED_TRACE(row.docs);
    TestIndex fresh;
    auto writer = index_writer_for_budget(*fresh.index, 1, 3'000'000);
    ASSERT_TRUE(writer.has_value()) << writer.error().debug();
    merge_nothing(*writer);  // every flushed segment stays one
    log::ScopedCapture capture(log::Level::Info);
    for (int i = 0; i < row.count; ++i) {
      const bool small = std::string_view(row.docs) == "small";
      ASSERT_TRUE(writer->add_document(small ? doc_of("w" + std::to_string(i)) : wide_doc(i)).has_value());
    }
    ASSERT_TRUE(writer->commit().has_value());
    auto messages = capture.messages();
    const auto flushes = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
      return m.starts_with("Buffer limit reached, flushing segment with maxdoc=") && m.ends_with(".");
    });
    const std::size_t segments = fresh.index->load_metas()->segments.size();
    EXPECT_GE(segments, row.min_segments);
    EXPECT_LE(segments, row.max_segments);
    EXPECT_EQ(static_cast<std::size_t>(flushes), segments - 1);
    EXPECT_EQ(committed_docs(*fresh.index), static_cast<std::uint64_t>(row.count));
  }
}

// The count of the first segment flushed by a one-worker writer of `budget` fed
// `count` wide documents; 0 when none was.
std::uint32_t first_flush(std::size_t budget, std::uint32_t count) {
  TestIndex fresh;
  auto writer = index_writer_for_budget(*fresh.index, 1, budget);
  EXPECT_TRUE(writer.has_value()) << writer.error().debug();
  if (!writer) return 0;
  log::ScopedCapture capture(log::Level::Info);
  for (std::uint32_t i = 0; i < count; ++i) EXPECT_TRUE(writer->add_document(wide_doc(static_cast<int>(i))));
  EXPECT_TRUE(writer->commit().has_value());
  constexpr std::string_view kFlushed = "Buffer limit reached, flushing segment with maxdoc=";
  for (const std::string& m : capture.messages()) {
    if (m.starts_with(kFlushed) && m.ends_with(".")) {
      return static_cast<std::uint32_t>(std::stoul(m.substr(kFlushed.size())));
    }
  }
  return 0;
}

TEST_F(IndexWriterTest, TheFlushLimitIsTheBudgetLessOneMillionBytes) {
  // A segment writer alone, fed the same documents: its memory use after each. Every
  // budget below sizes the term table as 12 000 000 does, so the uses are the same.
  TestIndex model;
  auto segment = index::create_segment(*model.index);
  ASSERT_TRUE(segment.has_value());
  auto alone = SegmentWriter::for_segment(12'000'000, *segment, model.index->schema());
  ASSERT_TRUE(alone.has_value());
  std::vector<std::size_t> usage{alone->mem_usage()};  // usage[n]: after n documents
  std::uint32_t n = 0;  // the first document past 5 500 000 bytes that grew the use
  std::uint32_t next = 0;  // the next one that grew it
  while (next == 0) {
    ASSERT_TRUE(alone->add_document(AddOperation{usage.size() - 1, wide_doc(static_cast<int>(usage.size() - 1))}));
    usage.push_back(alone->mem_usage());
    const auto last = static_cast<std::uint32_t>(usage.size() - 1);
    if (usage[last] <= usage[last - 1]) continue;
    if (n != 0) {
      next = last;
    } else if (usage[last] > 5'500'000) {
      n = last;
    }
  }
  // At a limit of exactly usage[n] the n-th document flushes; one byte more and the
  // segment grows until the use grows again.
  EXPECT_EQ(first_flush(usage[n] + 1'000'000, next + 1), n);
  EXPECT_EQ(first_flush(usage[n] + 1'000'001, next + 1), next);
}

// A failed worker's documents are lost: no later commit may report success until a
// rollback has brought the writer back to what was committed.
TEST_F(IndexWriterTest, AfterAWorkerErrorEveryCommitFailsUntilRollback) {
  auto writer = open_faulty(2, 32'000'000);
  ASSERT_TRUE(writer.has_value()) << writer.error().debug();
  ASSERT_TRUE(writer->add_document(doc_of("lost")).has_value());
  plan->fail_at = plan->steps.load() + 1;  // the worker's first write when it flushes
  auto prepared = writer->prepare_commit();
  ASSERT_FALSE(prepared.has_value());  // the worker's error
  const std::string first = prepared.error().message();
  EXPECT_NE(first.find("injected failure"), std::string::npos) << first;
  EXPECT_EQ(writer->num_workers(), 2u);

  ASSERT_TRUE(writer->add_document(doc_of("later")).has_value());
  for (int i = 0; i < 2; ++i) {
    auto again = writer->commit();
    ASSERT_FALSE(again.has_value()) << "a commit after the failure reported success";
    EXPECT_EQ(again.error().message(), first);
  }
  EXPECT_EQ(note_of(index, "later"), std::nullopt);

  ASSERT_TRUE(writer->rollback().has_value());
  ASSERT_TRUE(writer->add_document(doc_of("kept")).has_value());
  ASSERT_TRUE(writer->commit().has_value());
  EXPECT_EQ(note_of(index, "kept"), "note of kept");
  EXPECT_EQ(note_of(index, "lost"), std::nullopt);
}

// A worker that fails while flushing on its own kills the writer: later additions
// are refused with the writer's killed text until the next prepared commit
// reports the failure and restarts the workers; commits fail until a rollback.
TEST_F(IndexWriterTest, AWorkerFailingOnItsOwnKillsTheWriter) {
  auto writer = open_faulty(1, 3'000'000);
  ASSERT_TRUE(writer.has_value()) << writer.error().debug();
  plan->fail_at = plan->steps.load() + 1;  // the first write of the first flush
  std::optional<TesseraError> refused;
  for (int i = 0; i < 20'000 && !refused; ++i) {
    auto added = writer->add_document(wide_doc(i));
    if (!added) refused = added.error();
  }
  ASSERT_TRUE(refused.has_value()) << "no addition was refused after the worker failed";
  EXPECT_EQ(refused->message(),
            "An error occurred in a thread: 'An index writer was killed.. A worker thread encounterred an error "
            "(io::Error most likely) or panicked.'");
  auto failed = writer->prepare_commit();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(writer->num_workers(), 1u);
  ASSERT_TRUE(writer->add_document(doc_of("after")).has_value());
  auto again = writer->commit();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), failed.error().message());
  ASSERT_TRUE(writer->rollback().has_value());
  ASSERT_TRUE(writer->add_document(doc_of("after")).has_value());
  ASSERT_TRUE(writer->commit().has_value());
  EXPECT_EQ(note_of(index, "after"), "note of after");
}

TEST_F(IndexWriterTest, RollbackAndDropDiscardWhatWasNotCommitted) {
  {
    auto writer = open(2);
    ASSERT_TRUE(writer.has_value()) << writer.error().debug();
    ASSERT_TRUE(writer->add_document(doc_of("first")).has_value());
    const Opstamp committed = *writer->commit();
    ASSERT_TRUE(writer->add_document(doc_of("second")).has_value());
    writer->delete_term(body_term("first"));
    EXPECT_EQ(*writer->rollback(), committed);
    EXPECT_GT(writer->delete_term(body_term("nothing")), committed);  // the new writer stamps after the commit
    ASSERT_TRUE(writer->commit().has_value());
    EXPECT_EQ(note_of(index, "first"), "note of first");
    EXPECT_EQ(note_of(index, "second"), std::nullopt);
    ASSERT_TRUE(writer->add_document(doc_of("third")).has_value());
  }  // dropped without a commit
  EXPECT_EQ(note_of(index, "third"), std::nullopt);
  EXPECT_EQ(committed_docs(index), 1u);
  EXPECT_TRUE(acquire_index_writer(index, 1, 3'000'000).has_value());
}

TEST_F(IndexWriterTest, ConcurrentAddsWhileCommitting) {
  auto writer = open(4, 64'000'000);
  ASSERT_TRUE(writer.has_value()) << writer.error().debug();
  constexpr int kThreads = 4;
  // 100 000 documents in all; 20 000 under ThreadSanitizer.
  constexpr int per_thread = tessera::testing::kThreadSanitizer ? 5'000 : 25'000;
  std::atomic<int> adding{kThreads};
  std::vector<std::thread> adders;
  for (int t = 0; t < kThreads; ++t) {
    adders.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        ASSERT_TRUE(writer->add_document(doc_of("t" + std::to_string(t) + "n" + std::to_string(i))).has_value());
      }
      adding.fetch_sub(1);
    });
  }
  while (adding.load() > 0) {
    ASSERT_TRUE(writer->commit().has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (auto& adder : adders) adder.join();
  ASSERT_TRUE(writer->commit().has_value());
  EXPECT_EQ(committed_docs(index), std::uint64_t{kThreads} * per_thread);
}

// Commits "one" and "two" as two segments under a policy that merges two, so the
// second commit starts their merge; committed is the last commit's opstamp.
void commit_two_merging_segments(IndexWriter& writer, Opstamp& committed) {
  auto policy = std::make_shared<LogMergePolicy>();
  policy->min_num_segments = 2;
  writer.segment_updater().set_merge_policy(policy);
  for (const char* word : {"one", "two"}) {
    ASSERT_TRUE(writer.add_document(doc_of(word)).has_value());
    auto done = writer.commit();
    ASSERT_TRUE(done.has_value()) << done.error().debug();
    committed = *done;
  }
}

TEST_F(IndexWriterTest, DroppingTheWriterWaitsForItsMerges) {
  // Merge threads stop at their first write until the test lets them go.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
  auto plan = std::make_shared<tessera::testing::FaultPlan>();
  plan->before_step = [&] {
    if (!core::current_thread_name().starts_with("merge_thread")) return;
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  auto faulty = tessera::testing::open_faulty_index(test.dir.path(), plan);
  ASSERT_TRUE(faulty.has_value());
  auto opened = index_writer_for_budget(*faulty, 1, 16'000'000);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  std::optional<IndexWriter> writer(std::move(*opened));
  Opstamp committed = 0;
  ASSERT_NO_FATAL_FAILURE(commit_two_merging_segments(*writer, committed));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
  }

  std::atomic<bool> dropped{false};
  std::thread dropper([&] {
    writer.reset();
    dropped.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(dropped.load()) << "the drop returned while its merge was still running";
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  dropper.join();

  // Nothing of the writer runs on, and its merge ended without being recorded.
  EXPECT_EQ(core::live_thread_count("segment_updater0"), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(core::live_thread_count("merge_thread" + std::to_string(i)), 0u);
  EXPECT_EQ(index.load_metas()->segments.size(), 2u);
  EXPECT_EQ(committed_docs(index), 2u);
  EXPECT_TRUE(acquire_index_writer(index, 1, 3'000'000).has_value());
}

TEST_F(IndexWriterTest, RollbackWaitsForTheWorkOfTheOldUpdater) {
  struct Case {
    std::string_view held_thread;  // the old updater's work, held at its first write once the test arms it
    std::size_t segments_after;
  };
  const Case cases[] = {
      {"merge_thread", 2},      // the merge is running: it ends dropped, meta.json as the last commit left it
      {"segment_updater0", 1},  // its end is saving meta.json: the save completes (same opstamp, same documents)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held_thread);
    TestIndex fresh;
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool held = false;
    bool released = false;
    auto hold_plan = std::make_shared<tessera::testing::FaultPlan>();
    hold_plan->before_step = [&] {
      const std::string& name = core::current_thread_name();
      std::unique_lock lock(mutex);
      if (name.starts_with("merge_thread")) changed.wait(lock, [&] { return armed; });
      if (!armed || held || !name.starts_with(c.held_thread)) return;
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    };
    auto faulty = tessera::testing::open_faulty_index(fresh.dir.path(), hold_plan);
    ASSERT_TRUE(faulty.has_value()) << faulty.error().debug();
    auto opened = index_writer_for_budget(*faulty, 1, 16'000'000);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    std::optional<IndexWriter> writer(std::move(*opened));
    Opstamp committed = 0;
    ASSERT_NO_FATAL_FAILURE(commit_two_merging_segments(*writer, committed));
    auto committed_bytes = fresh.index->directory().atomic_read(directory::meta_filepath());
    ASSERT_TRUE(committed_bytes.has_value());
    {
      std::unique_lock lock(mutex);
      armed = true;
      changed.notify_all();
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
    }

    Result<Opstamp> rolled_back = std::unexpected(TesseraError::system_error("not run"));
    std::thread roller([&] { rolled_back = writer->rollback(); });
    // A second updater would start here if the new writer did not wait for the old one.
    EXPECT_FALSE(tessera::testing::eventually([] { return core::live_thread_count("segment_updater0") > 1; },
                                              std::chrono::milliseconds(200)))
        << "the new writer started while the old updater was still at work";
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    roller.join();
    ASSERT_TRUE(rolled_back.has_value()) << rolled_back.error().debug();
    EXPECT_EQ(*rolled_back, committed);

    // The new writer holds what meta.json holds.
    auto saved = fresh.index->load_metas();
    ASSERT_TRUE(saved.has_value()) << saved.error().debug();
    EXPECT_EQ(saved->opstamp, committed);
    ASSERT_EQ(saved->segments.size(), c.segments_after);
    std::vector<index::SegmentId> on_disk;
    for (const auto& segment : saved->segments) on_disk.push_back(segment.id());
    std::vector<index::SegmentId> held_by_writer;
    for (const auto& segment : writer->segment_updater().get_active_meta()->segments) {
      held_by_writer.push_back(segment.id());
    }
    EXPECT_EQ(held_by_writer, on_disk);
    if (c.segments_after == 2) {
      auto bytes = fresh.index->directory().atomic_read(directory::meta_filepath());
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(*bytes, *committed_bytes);
    }

    writer.reset();
    auto reopened = index::open_index_in_dir(fresh.dir.path());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().debug();
    EXPECT_EQ(committed_docs(*reopened), 2u);
    EXPECT_EQ(note_of(*reopened, "two"), "note of two");
    EXPECT_TRUE(acquire_index_writer(*reopened, 1, 3'000'000).has_value());
  }
}

}  // namespace
}  // namespace tessera::indexer
