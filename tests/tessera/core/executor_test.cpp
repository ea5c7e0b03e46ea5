/*
 * Tests running a list of items through a step function, either on the calling thread or on a
 * pool. executor_map hands back the values in item order or one error, whatever order the pool's
 * tasks finish in. Latches, sleeps and atomics bring about the interleavings that matter: an error
 * that arrives first, an exception, a pool ended by its own worker, and shutdown from two threads.
 * Distinct thread name prefixes let live_thread_count show that no worker is left.
 */
#include "tessera/core/executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tessera/core/threads.h"
#include "tests/support/eventually.h"
#include "tests/support/set_up.h"

namespace tessera::core {
namespace {

using Out = std::expected<int, std::string>;

std::shared_ptr<Executor> pool(std::size_t n, std::string_view prefix = "tessera-test-") {
  // The factory returns an error or an executor, so set-up is checked before the dereference.
  auto executor = executor_thread_pool(n, prefix);
  ::tessera::testing::require_set_up(executor);
  return *executor;
}

TEST(Executor, EmptyListGivesEmptyResultInBothModes) {
  std::atomic<int> calls{0};
  auto step = [&](int) -> Out {
    ++calls;
    return 0;
  };
  for (const auto& executor : {executor_single_thread(), pool(2)}) {
    auto values = executor_map(*executor, step, std::vector<int>{});
    ASSERT_TRUE(values.has_value());
    EXPECT_TRUE(values->empty());
  }
  EXPECT_EQ(calls, 0);
}

TEST(Executor, SingleThreadRunsOnTheCallerAndStopsAtTheFirstError) {
  auto executor = executor_single_thread();
  EXPECT_TRUE(executor->is_single_thread());
  std::vector<int> seen;
  auto caller = std::this_thread::get_id();
  auto values = executor_map(
      *executor,
      [&](int item) -> Out {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        seen.push_back(item);
        // Item 2 ends the map, so the error of item 3 is not produced and seen stops at 2. No lock
        // guards seen, as everything runs on this thread.
        if (item == 2) return std::unexpected("bad item 2");
        if (item == 3) return std::unexpected("bad item 3");
        return item * 10;
      },
      std::vector<int>{0, 1, 2, 3, 4});
  ASSERT_FALSE(values.has_value());
  EXPECT_EQ(values.error(), "bad item 2");
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(Executor, PoolReturnsValuesInItemOrderWhateverOrderTasksFinish) {
  auto executor = pool(4);
  std::vector<int> items(40);
  for (int i = 0; i < 40; ++i) items[i] = i;
  // Item 0 sleeps 40 * 200 us = 8 ms and item 39 just 0.2 ms, so finishing order tends to run
  // against item order.
  auto values = executor_map(
      *executor,
      [](int item) -> Out {
        // Early items finish last.
        std::this_thread::sleep_for(std::chrono::microseconds((40 - item) * 200));
        return item * item;
      },
      items);
  ASSERT_TRUE(values.has_value());
  ASSERT_EQ(values->size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ((*values)[i], i * i);
}

TEST(Executor, PoolReturnsTheErrorThatArrivedFirst) {
  // Item 0 blocks its worker until item 2 runs, so a pool of one thread would never finish this
  // map.
  auto executor = pool(3);
  std::latch first_sent(1);
  auto values = executor_map(
      *executor,
      [&](int item) -> Out {
        if (item == 2) {
          first_sent.count_down();
          return std::unexpected("item 2 failed first");
        }
        if (item == 0) {
          // Item 0 fails only after item 2 has returned its error. The latch opens just
          // before item 2 returns, so leave its worker ample time to hand the error in.
          first_sent.wait();
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          return std::unexpected("item 0 failed later");
        }
        return item;
      },
      std::vector<int>{0, 1, 2});
  ASSERT_FALSE(values.has_value());
  EXPECT_EQ(values.error(), "item 2 failed first");
}

TEST(Executor, PoolRethrowsATaskExceptionAfterEveryTaskEnded) {
  auto executor = pool(2);
  std::atomic<int> finished{0};
  auto run = [&] {
    return executor_map(
        *executor,
        [&](int item) -> Out {
          // One of five items throws. The others sleep first, so a rethrow that did not wait would
          // likely find fewer than 4 finished, with tasks still using locals of a test that is
          // unwinding.
          if (item == 0) throw std::runtime_error("step aborted");
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          ++finished;
          return item;
        },
        std::vector<int>{0, 1, 2, 3, 4});
  };
  try {
    (void)run();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "step aborted");
  }
  EXPECT_EQ(finished, 4);  // every other task had ended before the rethrow
  // The pool survives and serves the next map.
  auto values = executor_map(*executor, [](int item) -> Out { return item + 1; }, std::vector<int>{1, 2});
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(*values, (std::vector<int>{2, 3}));
}

TEST(Executor, PoolThreadsAreNamedPrefixAndIndexAndEndWithTheExecutor) {
  std::set<std::string> names;
  {
    auto executor = pool(3, "tessera-warm-");
    EXPECT_EQ(executor->num_threads(), 3u);
    // Counted right after construction, so a worker has to carry its name by the time the factory
    // returns.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(live_thread_count("tessera-warm-" + std::to_string(i)), 1u);
    std::mutex mutex;
    std::latch all_busy(3);
    auto values = executor_map(
        *executor,
        [&](int item) -> Out {
          {
            // Released before the latch: holding it while waiting would keep the other workers
            // from arriving.
            std::lock_guard lock(mutex);
            names.insert(current_thread_name());
          }
          all_busy.arrive_and_wait();  // three items held on three different threads
          return item;
        },
        std::vector<int>{0, 1, 2});
    ASSERT_TRUE(values.has_value());
  }
  EXPECT_EQ(names, (std::set<std::string>{"tessera-warm-0", "tessera-warm-1", "tessera-warm-2"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(live_thread_count("tessera-warm-" + std::to_string(i)), 0u);
}

TEST(Executor, PoolOfZeroThreadsIsRefused) {
  auto executor = executor_thread_pool(0, "tessera-test-");
  ASSERT_FALSE(executor.has_value());
  EXPECT_EQ(executor.error().kind(), TesseraError::Kind::InvalidArgument);
}

TEST(Executor, ATaskDroppingThePoolsLastHandleLeavesNoWorkerBehind) {
  auto holder = std::make_shared<std::shared_ptr<Executor>>(pool(3, "tessera-drop-"));
  // A plain reference, because a second shared_ptr would keep the pool alive through the reset. It
  // dangles once the task has run, so nothing after the map uses it.
  const Executor& executor = **holder;
  auto values = executor_map(
      executor,
      [&](int item) -> Out {
        // A thread cannot join itself, so this worker may outlive the map, and the check below
        // polls instead of looking once.
        holder->reset();  // the executor ends here, on one of its own workers
        return item;
      },
      std::vector<int>{7});
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(*values, std::vector<int>{7});
  // The worker that ran the task leaves on its own; give it ample time.
  auto live = [] {
    std::size_t n = 0;
    for (int i = 0; i < 3; ++i) n += live_thread_count("tessera-drop-" + std::to_string(i));
    return n;
  };
  EXPECT_TRUE(testing::eventually([&] { return live() == 0; }, std::chrono::seconds(30))) << live();
}

TEST(Executor, ShutDownRunsWhatWasQueuedThenDropsLaterTasks) {
  // One worker, so the held first task keeps the second one in the queue.
  auto executor = pool(1, "tessera-shut-");
  std::latch started(1);
  std::latch go(1);
  std::atomic<int> ran{0};
  executor->spawn([&] {
    started.count_down();
    go.wait();
    ++ran;
  });
  started.wait();
  executor->spawn([&] { ++ran; });  // queued behind the held task
  // shut_down blocks until the held task ends, so another thread has to open the latch. The sleep
  // gives shut_down time to begin while a task is still queued.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    go.count_down();
  });
  executor->shut_down();  // returns once both tasks ran and the thread ended
  releaser.join();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(live_thread_count("tessera-shut-0"), 0u);

  // A task spawned now is destroyed at once, unrun: what it holds is released.
  auto held = std::make_shared<int>(5);
  executor->spawn([held, &ran] { ++ran; });
  // Just the local handle is left: the task and its copy are gone by the time spawn returns.
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(ran.load(), 2);
}

// Two owners may end the pool at once (and the destructor after them): each
// returns once every thread has ended, none joins a thread twice.
TEST(Executor, ShutDownFromTwoThreadsAtOnceEndsThePoolOnce) {
  // Repeated because the overlap depends on timing; the latch starts both calls together.
  for (int round = 0; round < 50; ++round) {
    auto executor = pool(3, "tessera-twice-");
    std::atomic<int> ran{0};
    for (int i = 0; i < 6; ++i) executor->spawn([&] { ++ran; });
    std::latch go(2);
    std::thread first([&] {
      go.arrive_and_wait();
      executor->shut_down();
      // Checked in both threads: a second caller that returned early could see fewer than 6.
      EXPECT_EQ(ran.load(), 6);
    });
    std::thread second([&] {
      go.arrive_and_wait();
      executor->shut_down();
      EXPECT_EQ(ran.load(), 6);
    });
    first.join();
    second.join();
    // The reported size stays at 3 after the threads have ended.
    EXPECT_EQ(executor->num_threads(), 3u);
    EXPECT_FALSE(executor->is_own_thread());
    // The destructor now meets a pool that is already shut down.
    executor.reset();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(live_thread_count("tessera-twice-" + std::to_string(i)), 0u);
  }
}

TEST(Executor, MoveOnlyItemsAndValues) {
  auto executor = pool(2);
  std::vector<std::unique_ptr<int>> items;
  for (int i = 0; i < 5; ++i) items.push_back(std::make_unique<int>(i));
  // unique_ptr cannot be copied, so the map has to move each item into the step and each value out
  // of it.
  auto values = executor_map(
      *executor,
      [](std::unique_ptr<int> item) -> std::expected<std::unique_ptr<int>, std::string> {
        *item += 100;
        return item;
      },
      std::move(items));
  ASSERT_TRUE(values.has_value());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*(*values)[i], 100 + i);
}

}  // namespace
}  // namespace tessera::core
