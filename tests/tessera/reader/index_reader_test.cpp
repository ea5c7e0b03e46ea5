/*
 * Exercises a pool of searchers that is refilled from an index's committed metadata. Tests write
 * segments and commit them, reload the reader and then take leases to see which segments,
 * generation numbers and reader objects are being served. Because a lease goes back to the pool
 * when it is destroyed, and asking for one with none free blocks, the scopes and resets in these
 * tests are part of what they check. Identity is judged by comparing addresses of searchers and
 * segment readers. The concurrent tests overlap commits, reloads and leases, and a deadlock in
 * them would show as a run that does not end.
 */
#include "tessera/reader/index_reader.h"

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tessera/log/log.h"
#include "tests/support/eventually.h"
#include "tests/support/sanitizers.h"
#include "tests/support/segment_fixture.h"

namespace tessera::reader {
namespace {

using namespace testing;
using tessera::testing::eventually;
using namespace std::chrono_literals;

// Manual is the default, so that a commit changes nothing until the test itself calls reload();
// with OnCommit the pool could change between two checks.
index::IndexReaderSettings settings_for(const TestIndex& t, std::size_t searchers,
                                        index::ReloadPolicy mode = index::ReloadPolicy::Manual) {
  index::IndexReaderSettings s;
  s.index = t.index;
  s.searcher_count = searchers;
  s.reload_mode = mode;
  return s;
}

TEST(IndexReader, EmptyIndexReloadsWithGenerationZeroAndPoolGenerationOne) {
  TestIndex t;
  auto reader = index_reader_build(settings_for(t, 2));
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  // Two separate counters are at work: the pool counts its publishes from 1, while the generation
  // held by a searcher is numbered from 0.
  EXPECT_EQ(reader->pool_generation(), 1u);
  auto lease = reader->searcher();
  EXPECT_TRUE(lease->segment_readers().empty());
  EXPECT_EQ(lease->generation().generation_number, 0u);
  EXPECT_EQ(lease.pool_generation(), 1u);
}

TEST(IndexReader, SearcherSeesSegmentsAndStoredDocuments) {
  TestIndex t;
  auto a = write_segment(*t.index, {{{kBody, "a b"}, {kNote, "first"}}, {{kNote, "second"}}});
  // An empty delete set still writes a delete record with opstamp 3. All three documents stay
  // live, yet the generation must list 3 for this segment and nullopt for the one that has no
  // record.
  auto b = delete_docs(*t.index, write_segment(*t.index, {{{kNote, "third"}}}), {}, 3);
  commit(*t.index, {a, b}, 3);
  auto reader = index_reader_build(settings_for(t, 1));
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  auto lease = reader->searcher();
  ASSERT_EQ(lease->segment_readers().size(), 2u);
  EXPECT_EQ(lease->segment_reader(0).segment_id(), a.id());
  EXPECT_EQ(lease->num_docs(), 3u);
  auto doc = lease->doc(DocAddress{1, 0});
  ASSERT_TRUE(doc.has_value()) << doc.error().debug();
  EXPECT_EQ(*doc->get_first(kNote)->as_str(), "third");
  // Ordinal 2 is one past the two segments; the lookup has to answer with an error and not index
  // out of range.
  EXPECT_FALSE(lease->doc(DocAddress{2, 0}).has_value());
  const auto& segments = lease->generation().segments;
  EXPECT_EQ(segments.at(a.id()), std::nullopt);
  EXPECT_EQ(segments.at(b.id()), std::optional<std::uint64_t>(3));
}

TEST(IndexReader, ExtraLeaseWaitsForARelease) {
  TestIndex t;
  auto reader = index_reader_build(settings_for(t, 2));
  ASSERT_TRUE(reader.has_value());
  // Held in an optional so that it can be given back at a chosen moment while second stays out.
  // With a pool of two, that makes the released searcher the only one the waiting thread can get.
  auto first = std::make_optional(reader->searcher());
  auto second = reader->searcher();
  const Searcher* released = &first->searcher();
  auto third = std::async(std::launch::async, [&] {
    auto lease = reader->searcher();
    return &lease.searcher();
  });
  // The timeout shows that the third request is blocked and has neither failed nor received an
  // extra searcher. The longer wait after the reset is only an upper limit.
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  first.reset();
  ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(third.get(), released);
}

TEST(IndexReader, ReloadRetiresOldSearchers) {
  TestIndex t;
  auto reader = index_reader_build(settings_for(t, 2));
  ASSERT_TRUE(reader.has_value());
  // Stays leased across the reload, so that a searcher of the old generation comes back after the
  // new ones have been published. The other old one is already in the pool by then.
  auto held = std::make_optional(reader->searcher());
  const Searcher* old_searcher = &held->searcher();
  std::set<const Searcher*> old_gen{old_searcher};
  {
    auto other = reader->searcher();
    old_gen.insert(&other.searcher());
  }
  commit(*t.index, {write_segment(*t.index, {{{kBody, "x"}}})}, 1);
  ASSERT_TRUE(reader->reload().has_value());
  EXPECT_EQ(reader->pool_generation(), 2u);
  held.reset();  // returns a stale searcher to the queue
  // Taking both searchers at once and repeating it goes through the whole queue, so a stale one
  // would turn up wherever it had been put.
  for (int i = 0; i < 10; ++i) {
    auto a = reader->searcher();
    auto b = reader->searcher();
    EXPECT_FALSE(old_gen.contains(&a.searcher()));
    EXPECT_FALSE(old_gen.contains(&b.searcher()));
    EXPECT_EQ(a->generation().generation_number, 1u);
    EXPECT_EQ(a->segment_readers().size(), 1u);
  }
  // The old generation's record goes with its last searcher.
  EXPECT_EQ(reader->live_generations().size(), 1u);
}

// A reload keeps what meta.json has not changed: with no commit the same searcher
// and generation; after a commit the readers of the segments it kept, and for a
// segment whose delete record changed a reader that sees the new deletes.
TEST(IndexReader, ReloadReusesWhatTheCommitKept) {
  TestIndex t;
  auto a = write_segment(*t.index, {{{kNote, "a0"}}, {{kNote, "a1"}}});
  const auto b = write_segment(*t.index, {{{kNote, "b0"}}});
  commit(*t.index, {a}, 1);
  auto reader = index_reader_build(settings_for(t, 1));
  ASSERT_TRUE(reader.has_value());
  // The temporary lease ends with this statement, which the next line depends on: the pool has one
  // searcher, and a lease still held would block it. The pointer serves only for comparing
  // addresses.
  const Searcher* first = &reader->searcher().searcher();
  const SegmentReader* a_reader = reader->searcher()->segment_readers()[0].get();

  ASSERT_TRUE(reader->reload().has_value());
  EXPECT_EQ(reader->pool_generation(), 1u);
  EXPECT_EQ(&reader->searcher().searcher(), first);
  // Only the opstamp differs, so comparing the metadata as a whole would publish for nothing. The
  // decision has to rest on the segments and their delete records.
  commit(*t.index, {a}, 2);  // a new meta.json with the same segments
  ASSERT_TRUE(reader->reload().has_value());
  EXPECT_EQ(&reader->searcher().searcher(), first);

  commit(*t.index, {a, b}, 3);
  ASSERT_TRUE(reader->reload().has_value());
  {
    auto lease = reader->searcher();
    EXPECT_EQ(reader->pool_generation(), 2u);
    EXPECT_EQ(lease->generation().generation_number, 1u);
    ASSERT_EQ(lease->segment_readers().size(), 2u);
    // Adding a segment must not reopen the others: the reader of the first one is the same object
    // in the new generation.
    EXPECT_EQ(lease->segment_readers()[0].get(), a_reader);
    EXPECT_EQ(*lease->doc(DocAddress{1, 0})->get_first(kNote)->as_str(), "b0");
  }
  const SegmentReader* b_reader = reader->searcher()->segment_readers()[1].get();

  // The delete record of `a` changes, then a commit reorders the segments: each
  // is a new generation.
  a = delete_docs(*t.index, a, {0}, 4);
  commit(*t.index, {a, b}, 4);
  ASSERT_TRUE(reader->reload().has_value());
  {
    auto lease = reader->searcher();
    EXPECT_EQ(reader->pool_generation(), 3u);
    const SegmentReader& with_deletes = lease->segment_reader(0);
    // A segment reader is shared between generations, so new deletes cannot be applied to it in
    // place; a searcher still on the older generation would see them. A changed delete record
    // therefore means a new reader object.
    EXPECT_NE(&with_deletes, a_reader);
    EXPECT_TRUE(with_deletes.is_deleted(0));
    EXPECT_EQ(with_deletes.num_docs(), 1u);
    EXPECT_EQ(with_deletes.delete_opstamp(), std::optional<std::uint64_t>(4));
    EXPECT_EQ(lease->num_docs(), 2u);
    // Deleting document 0 does not renumber the rest, so the survivor is still at id 1 although
    // num_docs() is 1.
    EXPECT_EQ(*lease->doc(DocAddress{0, 1})->get_first(kNote)->as_str(), "a1");
    EXPECT_EQ(lease->segment_readers()[1].get(), b_reader);
    EXPECT_EQ(lease->generation().segments.at(a.id()), std::optional<std::uint64_t>(4));
  }
  // The same segments in another order also need a new generation, because a DocAddress names a
  // segment by its position: {0, 0} led to the first segment's documents before and now finds
  // "b0".
  commit(*t.index, {b, a}, 5);
  ASSERT_TRUE(reader->reload().has_value());
  auto lease = reader->searcher();
  EXPECT_EQ(reader->pool_generation(), 4u);
  EXPECT_EQ(lease->segment_readers()[0].get(), b_reader);
  EXPECT_EQ(*lease->doc(DocAddress{0, 0})->get_first(kNote)->as_str(), "b0");
}

// An idle spell's renewal: the same segment readers in a new generation, whose
// document stores start with empty caches; the old generation is dropped.
TEST(IndexReader, RenewedStoreCachesStartEmptyAndReadTheSameDocuments) {
  TestIndex t;
  const auto a = write_segment(*t.index, {{{kNote, "a0"}}, {{kNote, "a1"}}});
  commit(*t.index, {a}, 1);
  auto settings = settings_for(t, 1);
  settings.store_cache_num_blocks = 4;
  auto reader = index_reader_build(settings);
  ASSERT_TRUE(reader.has_value());
  std::optional<SearcherLease> old(reader->searcher());
  const SegmentReader* a_reader = (*old)->segment_readers()[0].get();
  ASSERT_TRUE((*old)->doc(DocAddress{0, 0}).has_value());
  ASSERT_TRUE((*old)->doc(DocAddress{0, 1}).has_value());
  const store::CacheStats before = (*old)->store_reader(0).cache_stats();
  // Only the sum is certain: whether the second read is a hit depends on the two documents sharing
  // a stored block.
  EXPECT_EQ(before.cache_hits + before.cache_misses, 2u);

  // Given back first because the pool has a single searcher, and because a lease still held would
  // keep the old generation alive and break the last check.
  old.reset();
  ASSERT_TRUE(reader->renew_store_caches().has_value());

  auto lease = reader->searcher();
  EXPECT_EQ(reader->pool_generation(), 2u);
  EXPECT_EQ(lease->segment_readers()[0].get(), a_reader);
  // The counters are read before any document is fetched from this searcher; the fetch below would
  // already make them non-zero.
  const store::CacheStats fresh = lease->store_reader(0).cache_stats();
  EXPECT_EQ(fresh.cache_hits + fresh.cache_misses, 0u);
  EXPECT_EQ(*lease->doc(DocAddress{0, 1})->get_first(kNote)->as_str(), "a1");
  EXPECT_EQ(reader->live_generations().size(), 1u);
}

TEST(IndexReader, FailedReloadKeepsPreviousGeneration) {
  TestIndex t;
  auto seg = write_segment(*t.index, {{{kBody, "x"}}});
  commit(*t.index, {seg}, 1);
  auto reader = index_reader_build(settings_for(t, 1));
  ASSERT_TRUE(reader.has_value());
  // A reload that cannot open a segment leaves the generation as it was...
  auto other = write_segment(*t.index, {{{kBody, "y"}}});
  // The file is removed after the segment is written but before the commit names it, so the
  // metadata is well formed and the failure comes from opening the segment.
  std::filesystem::remove(t.dir.path() / index::segment_file_path(other, index::SegmentComponent::Store));
  commit(*t.index, {seg, other}, 2);
  auto failed = reader->reload();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), TesseraError::Kind::OpenReadError);
  EXPECT_EQ(reader->pool_generation(), 1u);
  EXPECT_EQ(reader->searcher()->segment_readers().size(), 1u);
  // ...and building on such metadata fails.
  EXPECT_FALSE(index_reader_build(settings_for(t, 1)).has_value());
}

TEST(IndexReader, LeaseOutlivesReader) {
  TestIndex t;
  commit(*t.index, {write_segment(*t.index, {{{kNote, "kept"}}})}, 1);
  // Declared outside the block so that the reader is destroyed first. The lease must keep alive
  // what it reads from, and its reset at the end has to cope with a pool whose reader is gone.
  std::optional<SearcherLease> lease;
  {
    auto reader = index_reader_build(settings_for(t, 2, index::ReloadPolicy::OnCommit));
    ASSERT_TRUE(reader.has_value());
    lease.emplace(reader->searcher());
  }
  auto doc = (*lease)->doc(DocAddress{0, 0});
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc->get_first(kNote)->as_str(), "kept");
  lease.reset();
}

// Two reloads that read meta.json in one order must not publish in the other. Reload A
// reads a commit of many segments and spends long opening its searchers; meanwhile a
// commit of one segment lands and reload B reads it and publishes quickly. When both
// have returned, leases come from B's commit, never from A's older one.
TEST(IndexReader, ConcurrentReloadsNeverGoBackToOlderMetadata) {
  TestIndex t;
  std::vector<index::SegmentMeta> many;
  // Sixty segments opened for a pool of 24 searchers make reload A slow, which leaves room for B
  // to read the later commit and finish first.
  for (int i = 0; i < 60; ++i) many.push_back(write_segment(*t.index, {{{kBody, "x"}}}));
  const auto one = write_segment(*t.index, {{{kBody, "y"}}});
  auto reader = index_reader_build(settings_for(t, 24));
  ASSERT_TRUE(reader.has_value());
  for (std::uint64_t round = 0; round < 3; ++round) {
    // The opstamps keep rising over the rounds: 1 and 2, then 3 and 4, then 5 and 6.
    commit(*t.index, many, 2 * round + 1);
    // The newest tracked generation is the last in the list. Its number changes once A has read
    // the large commit, and only then may the small one be written; otherwise A could read that
    // one too and there would be no race.
    const std::uint64_t numbers_before = reader->live_generations().back()->generation_number;
    std::thread a([&] { EXPECT_TRUE(reader->reload().has_value()); });
    // A has read meta.json once its generation is tracked.
    while (reader->live_generations().back()->generation_number == numbers_before) std::this_thread::yield();
    commit(*t.index, {one}, 2 * round + 2);
    ASSERT_TRUE(reader->reload().has_value());  // B
    a.join();
    // The small commit has one segment and A's has sixty, so the size tells whose metadata was
    // published last.
    EXPECT_EQ(reader->searcher()->segment_readers().size(), 1u) << "round " << round;
  }
}

// Threads that reload while holding the only searcher, while commits go on: publishing
// must not wait for a searcher while other reloads wait for it to publish.
TEST(IndexReader, ReloadsWhileHoldingTheOnlySearcherAllFinish) {
  TestIndex t;
  const auto a = write_segment(*t.index, {{{kBody, "x"}}});
  const auto b = write_segment(*t.index, {{{kBody, "y"}}});
  commit(*t.index, {a}, 1);
  auto reader = index_reader_build(settings_for(t, 1));
  ASSERT_TRUE(reader.has_value());
  std::thread committer([&] {
    // Even opstamps commit b and odd ones a. As the first commit was a, the segment changes with
    // each commit, so reloads keep finding something to publish.
    for (std::uint64_t opstamp = 2; opstamp < 42; ++opstamp) commit(*t.index, {opstamp % 2 ? a : b}, opstamp);
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 10; ++round) {
        // The lease is held across the reload, and it is the only one, so the other seven threads
        // wait for it. If publishing needed a free searcher, this thread would wait for itself.
        auto lease = reader->searcher();
        EXPECT_TRUE(reader->reload().has_value());
        // A lease keeps the generation it was taken from. Each commit here has exactly one
        // segment, so the size is 1 whichever generation that is.
        EXPECT_EQ(lease->segment_readers().size(), 1u);
      }
    });
  }
  for (auto& th : threads) th.join();
  committer.join();
  EXPECT_EQ(reader->searcher()->segment_readers().size(), 1u);
}

TEST(IndexReader, OnCommitReloadsAndLogsFailures) {
  TestIndex t;
  auto reader = index_reader_build(settings_for(t, 1, index::ReloadPolicy::OnCommit));
  ASSERT_TRUE(reader.has_value());
  auto seg = write_segment(*t.index, {{{kBody, "x"}}});
  commit(*t.index, {seg}, 1);
  // The reload happens in the background after the commit, so its effect has to be polled for. The
  // lease taken in the condition ends with each try, which leaves the single searcher free.
  EXPECT_TRUE(eventually([&] { return reader->searcher()->segment_readers().size() == 1; }));

  // Capturing starts before the broken commit, since the background reload could log its error as
  // soon as the commit lands.
  log::ScopedCapture capture(log::Level::Error);
  auto broken = write_segment(*t.index, {{{kBody, "y"}}});
  std::filesystem::remove(t.dir.path() / index::segment_file_path(broken, index::SegmentComponent::Terms));
  commit(*t.index, {seg, broken}, 2);
  EXPECT_TRUE(eventually([&] {
    for (const auto& m : capture.messages())
      if (m.starts_with("Error while loading searcher after commit was detected. ")) return true;
    return false;
  }));
  // With nobody calling reload(), the log is where the failure appears; searches go on with the
  // previous generation of one segment.
  EXPECT_EQ(reader->searcher()->segment_readers().size(), 1u);
}

class RecordingWarmer final : public Warmer {
 public:
  Result<void> warm(const Searcher& searcher) override {
    // The lock is needed because the warmer can be called from a thread other than the one that
    // inspects the lists.
    std::lock_guard lock(mutex);
    warmed.push_back(searcher.generation().generation_number);
    return {};
  }
  void collect_garbage(const std::vector<TrackedGeneration>& live) override {
    std::lock_guard lock(mutex);
    std::vector<std::uint64_t> numbers;
    // Only the numbers are copied, so the recorder does not hold on to generation records after
    // the call and cannot itself keep a generation alive.
    for (const auto& record : live) numbers.push_back(record->generation_number);
    collected.push_back(std::move(numbers));
  }
  std::mutex mutex;
  std::vector<std::uint64_t> warmed;
  std::vector<std::vector<std::uint64_t>> collected;
};

TEST(IndexReader, WarmersSeeEachGenerationAndItsEnd) {
  TestIndex t;
  auto warmer = std::make_shared<RecordingWarmer>();
  auto settings = settings_for(t, 2);
  settings.warmers.push_back(warmer);
  auto reader = index_reader_build(settings);
  ASSERT_TRUE(reader.has_value());
  commit(*t.index, {write_segment(*t.index, {{{kBody, "x"}}})}, 1);
  ASSERT_TRUE(reader->reload().has_value());
  ASSERT_TRUE(reader->reload().has_value());  // nothing new: no generation to warm
  {
    std::lock_guard lock(warmer->mutex);
    // Building the reader warms generation 0 and the first reload warms generation 1. There is one
    // entry for each although the pool holds two searchers, and none for the reload that found
    // nothing new.
    EXPECT_EQ(warmer->warmed, (std::vector<std::uint64_t>{0, 1}));
  }
  // Generation 0 has no searcher left after the purge; the collection tells the warmer.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(warmer->mutex);
    // Collections may run at other moments and report other lists, so the search is for any report
    // in which generation 1 stands alone, not for the latest one.
    for (const auto& live : warmer->collected)
      if (live == std::vector<std::uint64_t>{1}) return true;
    return false;
  }));
}

class FailingWarmer final : public Warmer {
 public:
  Result<void> warm(const Searcher&) override { return std::unexpected(TesseraError::invalid_argument("cold")); }
  void collect_garbage(const std::vector<TrackedGeneration>&) override {}
};

TEST(IndexReader, WarmingFailureAbortsThePublish) {
  TestIndex t;
  auto warmer = std::make_shared<FailingWarmer>();
  auto settings = settings_for(t, 1);
  settings.warmers.push_back(warmer);
  // The warmer's error comes back from the build unchanged, so a reader whose first generation
  // could not be warmed is not handed out.
  auto failed = index_reader_build(settings);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(*failed.error().text(), "cold");
}

TEST(IndexReader, LeasingWhileReloadingStress) {
  TestIndex t;
  const auto a = write_segment(*t.index, {{{kBody, "x"}}});
  const auto b = write_segment(*t.index, {{{kBody, "y"}}});
  commit(*t.index, {a}, 1);
  auto reader = index_reader_build(settings_for(t, 4));
  ASSERT_TRUE(reader.has_value());
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> leases{0};
  std::vector<std::thread> threads;
  // Eight threads share four searchers, so some of them are usually waiting while the main thread
  // publishes.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        auto lease = reader->searcher();
        if (lease->segment_readers().size() != 1) ADD_FAILURE() << "wrong segment count";
        leases.fetch_add(1);
      }
    });
  }
  // Each commit syncs the folder: a few hundred are enough to overlap leases.
  const int reloads = tessera::testing::kThreadSanitizer ? 50 : 100;
  // Each reload finds another segment committed, so each publishes.
  for (int i = 0; i < reloads; ++i) {
    // The first commit was a, and i = 0 commits b, so neighbouring commits differ and each reload
    // publishes exactly once.
    commit(*t.index, {i % 2 ? a : b}, static_cast<std::uint64_t>(i) + 2);
    ASSERT_TRUE(reader->reload().has_value());
  }
  stop.store(true);
  for (auto& th : threads) th.join();
  // One publish from the build plus one per reload: 101, or 51 under the thread sanitizer. A lower
  // number would mean that a reload had published nothing.
  EXPECT_EQ(reader->pool_generation(), static_cast<std::uint64_t>(reloads) + 1);
  EXPECT_GT(leases.load(), 0u);
}

}  // namespace
}  // namespace tessera::reader
