// Writers, searchers, commits and counts at once against a pool of one searcher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "src/idx_store/indexing/file_documents.h"
#include "tessera/query/all_query.h"
#include "tests/trovia/idx_store/store_fixture.h"

namespace trovia::idx_store {
namespace {

// Four adders, two searchers that also delete, and one committer run together for 1.5 seconds. A
// deadlock shows as a join that never returns, a lost document as a final count below the number
// added.
TEST(ConcurrentStore, AddersSearchersCommitterAndCountsAllFinishWithNothingLost) {
  testing::StoreFixture f(/*searcher_count=*/1);
  IndexStore& store = f.store();
  constexpr int kAdders = 4;
  constexpr int kBatch = 25;
  const auto run_for = std::chrono::milliseconds(1500);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> added{0};
  std::atomic<int> searches{0};

  std::vector<std::thread> threads;
  for (int a = 0; a < kAdders; ++a) {
    threads.emplace_back([&, a] {
      for (int batch = 0; !stop.load(); ++batch) {
        std::vector<FileEntry> entries;
        for (int i = 0; i < kBatch; ++i) {
          const std::string name = "file" + std::to_string(i) + ".txt";
          // Adder, batch and position make each path unique, as in /t2/3/file4.txt, so the
          // searchers' deletes of /gone/file.txt match none of them and the final count can be
          // exact.
          entries.push_back({name, "/t" + std::to_string(a) + "/" + std::to_string(batch) + "/" + name, false, "txt"});
        }
        quick_add_document(store, std::move(entries));
        // Counted once the add has returned. The stop flag is tested only between batches, so a
        // batch that was begun is also counted.
        added.fetch_add(kBatch);
      }
    });
  }
  for (int s = 0; s < 2; ++s) {
    threads.emplace_back([&] {
      tessera::query::AllQuery all;
      while (!stop.load()) {
        reload_reader(store);
        {
          auto searcher = acquire_searcher(store);
          auto hits = searcher->search(all, tessera::collector::TopScoreCollector::with_limit(10));
          EXPECT_TRUE(hits);
        }
        // As the search service does with hits whose files are gone: the
        // searcher is given back before the writer's lock is taken.
        delete_document_by_path(store.writer, store.path_field, "/gone/file.txt");
        searches.fetch_add(1);
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop.load()) {
      commit_index(store);
      (void)index_document_count(store);
    }
  });

  std::this_thread::sleep_for(run_for);
  stop.store(true);
  for (auto& t : threads) t.join();

  // Takes in batches queued after the committer thread's last commit; without it the count below
  // could fall short.
  commit_index(store);
  // A rollback would have dropped queued adds.
  EXPECT_EQ(store.rollback_generation(), 0u);
  EXPECT_GT(searches.load(), 0);
  EXPECT_GT(added.load(), 0u);
  EXPECT_EQ(index_document_count(store), added.load());
}

}  // namespace
}  // namespace trovia::idx_store
