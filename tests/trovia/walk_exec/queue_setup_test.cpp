/*
 * Drives the content queue handle against a database file in a temporary folder, from set-up
 * through adding and taking rows to replacement after damage. A handle without a queue sets one up
 * on its first non-empty enqueue, and a later init swaps in a new one over the same file. Captured
 * log lines show which of these routes a call took, and row counts show what survived it. The last
 * test runs several producers against one taker to check order under contention.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/walk_exec/queue_setup.h"
#include "tests/support/damaged_queue_file.h"
#include "tests/support/temp_dir.h"
#include "tessera/log/log.h"

namespace cq = trovia::content_queue;
namespace we = trovia::walk_exec;
namespace fs = std::filesystem;
using tessera::log::Level;
using tessera::log::ScopedCapture;

namespace {

// The tag keeps paths of different batches apart: items("b0", 2) gives /q/b0/0 and /q/b0/1. No
// such files exist on disk; the queue only stores the rows.
std::vector<cq::ContentQueueItem> items(const std::string& tag, int n) {
  std::vector<cq::ContentQueueItem> out;
  for (int i = 0; i < n; ++i) out.push_back({"/q/" + tag + "/" + std::to_string(i), "txt", std::to_string(i)});
  return out;
}

// Gives -1 both when no queue is installed and when counting fails, so neither can be mistaken for
// an empty queue, which gives 0.
std::int64_t count(we::ContentQueueHandle& handle) {
  return handle.with_queue([](cq::ContentQueue* q) { return q ? cq::queue_count(*q).value_or(-1) : -1; });
}

class QueueSetupTest : public ::testing::Test {
 protected:
  // Must stay declared before path_, whose initializer uses it; members are initialized in
  // declaration order.
  tessera::testing::TempDir dir_;
  std::string path_ = dir_.sub("content_queue.db");
};

TEST_F(QueueSetupTest, SetUpLogsItsStepsAndFindsAnUnfinishedQueue) {
  {
    we::ContentQueueHandle handle(path_);
    ScopedCapture capture(Level::Info);
    handle.init();
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"🔧 正在初始化内容索引队列: " + path_,
                                                            "内容索引队列初始化完成: " + path_,
                                                            "✅ 内容索引队列初始化成功"}));
    for (int b = 0; b < 3; ++b) handle.enqueue(items("b" + std::to_string(b), 500));
  }
  // The first handle was destroyed with its block, so this one opens the file as a new run of the
  // program would. The 3 batches of 500 rows are still there, which adds a fourth log line naming
  // 1500.
  we::ContentQueueHandle handle(path_);
  ScopedCapture capture(Level::Info);
  handle.init();
  auto lines = capture.appender().lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].target, "trovia::content_queue");
  EXPECT_EQ(lines[2].target, "trovia::walk_exec");
  EXPECT_EQ(lines[2].message, "发现未完成的内容索引队列，剩余 1500 个文件");
}

TEST_F(QueueSetupTest, EnqueueLogsEachBatchAndSetUpReplacesTheQueue) {
  we::ContentQueueHandle handle(path_);
  handle.init();
  ScopedCapture capture(Level::Info);
  handle.enqueue(items("a", 3));
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"✅ 成功添加 3 个文件到内容索引队列"});
  handle.init();  // the first queue is compacted and closed, the new one sees its rows
  EXPECT_EQ(count(handle), 3);
  // Moves the queue out of the handle, so the count below is given a null queue.
  auto taken = handle.take_out();
  ASSERT_TRUE(taken);
  EXPECT_EQ(count(handle), -1);  // nothing installed any more
}

TEST_F(QueueSetupTest, EmptyEnqueueTouchesNeitherLockNorDatabase) {
  we::ContentQueueHandle handle(path_);
  ScopedCapture capture(Level::Trace);
  // Another thread holds the lock: an enqueue that took it would wait forever.
  std::promise<void> held, release;
  std::thread holder([&] {
    handle.with_queue([&](cq::ContentQueue*) {
      held.set_value();
      release.get_future().wait();
      return 0;
    });
  });
  held.get_future().wait();
  // Runs on its own thread with a time limit, so an enqueue that blocks shows up as a failed check
  // and not as a hang.
  auto done = std::async(std::launch::async, [&] { handle.enqueue({}); });
  bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Comes before the checks: the holder cannot be joined until it is released, and the future from
  // std::async waits for its task when destroyed.
  release.set_value();
  holder.join();
  EXPECT_TRUE(returned);
  // init was never called, so a file here would mean that the empty batch had triggered a set-up.
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(QueueSetupTest, EnqueueWithoutQueueSetsItUpThenInserts) {
  we::ContentQueueHandle handle(path_);
  ScopedCapture capture(Level::Info);
  handle.enqueue(items("x", 4));
  auto lines = capture.messages();
  // One line for the missing queue, the three lines of a normal set-up, and one for the insert.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.front(), "❌ 内容索引队列未初始化！尝试重新初始化...");
  EXPECT_EQ(lines.back(), "✅ 重新初始化后成功添加 4 个文件");
  EXPECT_EQ(count(handle), 4);
}

TEST_F(QueueSetupTest, FailedSetUpKeepsThePreviousQueueAndDropsBatchesWithoutOne) {
  {
    we::ContentQueueHandle handle(dir_.sub("no/such/folder/content_queue.db"));
    // Capturing from Error upwards leaves out the informational line that set-up logs first.
    ScopedCapture capture(Level::Error);
    handle.enqueue(items("lost", 2));
    auto lines = capture.messages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "❌ 内容索引队列未初始化！尝试重新初始化...");
    EXPECT_TRUE(lines[1].starts_with("❌ 初始化内容索引队列失败: ")) << lines[1];
    EXPECT_EQ(lines[2], "❌ 重新初始化内容索引队列失败，文件将不会被加入队列");
  }
  // A working queue stays installed when a later set-up fails.
  fs::create_directories(dir_.sub("sub"));
  we::ContentQueueHandle handle(dir_.sub("sub/content_queue.db"));
  handle.init();
  handle.enqueue(items("kept", 2));
  // On Linux a file that is already open stays usable after its name is removed, so the installed
  // queue can still answer while a new set-up cannot open the path.
  fs::remove_all(dir_.sub("sub"));
  fs::create_directories(dir_.sub("sub/content_queue.db"));  // a folder in the file's place
  handle.init();
  EXPECT_EQ(count(handle), 2);
}

// However the damage is found, the files queued in the damaged file are lost and
// the state store says so until the crawl has queued them again.
TEST_F(QueueSetupTest, AQueueReplacedForDamageMarksItsFilesLost) {
  struct Case {
    const char* shape;
    void (*damage)(const std::string& path);
  };
  const Case cases[] = {
      {"found at set-up", [](const std::string& path) { std::ofstream(path, std::ios::binary) << std::string(8192, 'x'); }},
      {"found at a take", [](const std::string& path) { tessera::testing::write_damaged_queue_file(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    tessera::testing::TempDir dir;
    const std::string path = dir.sub("content_queue.db");
    ASSERT_NO_FATAL_FAILURE(c.damage(path));
    // Declared before the handle, which is given its address, so that it is destroyed after it.
    trovia::kv_store::LazyKvStore state(dir.sub("conf"));
    we::ContentQueueHandle handle(path, &state);
    EXPECT_FALSE(handle.queued_files_lost());
    handle.init();
    // What the takes return does not matter, only that none reports an error, including one that
    // runs into the damage.
    for (int i = 0; i < 10; ++i) {
      auto taken = handle.with_queue([](cq::ContentQueue* q) { return cq::queue_take_batch(*q, 1000); });
      ASSERT_TRUE(taken) << taken.error().message();
    }
    EXPECT_TRUE(handle.queued_files_lost());
    handle.clear_queued_files_lost();
    EXPECT_FALSE(handle.queued_files_lost());
    handle.enqueue(items("after", 3));
    EXPECT_EQ(count(handle), 3);
    EXPECT_FALSE(handle.queued_files_lost());  // a sound queue does not mark again
  }
}

TEST_F(QueueSetupTest, FilesWhoseNamesAreNotUtf8AreLeftOutAndCounted) {
  we::ContentQueueHandle handle(path_);
  handle.init();
  ScopedCapture capture(Level::Info);
  for (int b = 0; b < 2; ++b) {
    auto batch = items("b" + std::to_string(b), 3);
    // The bytes 0xff and 0xfe never occur in UTF-8. One of three items is spoiled in each batch,
    // so each adds 2 rows: 4 rows and 2 skipped names in total.
    batch[1].file_path = "/q/\xff\xfe";
    handle.enqueue(std::move(batch));
  }
  EXPECT_EQ(capture.messages(), (std::vector<std::string>(2, "✅ 成功添加 2 个文件到内容索引队列")));
  EXPECT_EQ(count(handle), 4);
  EXPECT_EQ(handle.take_unqueued_names(), 2u);
  // Reading the number also resets it, so a second read gives 0.
  EXPECT_EQ(handle.take_unqueued_names(), 0u);
}

TEST_F(QueueSetupTest, ProducersAndATakerSeeEveryItemOnceInIdOrder) {
  we::ContentQueueHandle handle(path_);
  handle.init();
  constexpr int kProducers = 4, kBatches = 40, kBatchSize = 25;
  constexpr int kTotal = kProducers * kBatches * kBatchSize;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int b = 0; b < kBatches; ++b) {
        std::vector<cq::ContentQueueItem> batch;
        for (int i = 0; i < kBatchSize; ++i) {
          int seq = b * kBatchSize + i;
          // The path carries the producer and the name its running number: item 3 of batch 2 is 2
          // * 25 + 3 = 53.
          batch.push_back({std::to_string(p), "", std::to_string(seq)});
        }
        handle.enqueue(std::move(batch));
      }
    });
  }
  std::vector<cq::ContentQueueItem> seen;
  // Keeps a lost item from making the loop run forever; the size check after it then fails.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (static_cast<int>(seen.size()) < kTotal && std::chrono::steady_clock::now() < deadline) {
    // 60 is no multiple of 25, so takes also end in the middle of a producer's batch.
    auto taken = handle.with_queue([](cq::ContentQueue* q) { return cq::queue_take_batch(*q, 60); });
    ASSERT_TRUE(taken) << taken.error().message();
    seen.insert(seen.end(), taken->begin(), taken->end());
  }
  for (auto& t : producers) t.join();
  ASSERT_EQ(static_cast<int>(seen.size()), kTotal);
  // Each producer's items come out in the order it queued them, each exactly once;
  // each batch's items stay together.
  std::map<std::string, int> next;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    int seq = std::stoi(seen[i].file_name);
    // A new map entry starts at 0, so a lost, repeated or reordered item breaks the match for its
    // producer.
    ASSERT_EQ(seq, next[seen[i].file_path]++) << "producer " << seen[i].file_path;
    // A multiple of 25 starts a batch and may follow any producer's item. The very first item must
    // have number 0 to pass the check above, so i - 1 is never evaluated at i = 0.
    if (seq % kBatchSize != 0) {
      ASSERT_EQ(seen[i - 1].file_path, seen[i].file_path);
    }
  }
  EXPECT_EQ(count(handle), 0);
}

}  // namespace
