/*
 * Tests how a router hands a broadcast to its subscribers. A subscription lasts as long as some
 * copy of its handle, and a broadcast runs the live callbacks on another thread and returns a
 * future for their completion. The tests wait on that future before they look at what the recorder
 * collected, as the calls may not have happened earlier.
 */
#include "tessera/directory/watch_event_router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tessera/core/threads.h"

namespace tessera::directory {
namespace {

// Records which callbacks ran, in order, and on which thread.
struct RoutedCalls {
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<std::string> threads;
  // The callback keeps a pointer to this recorder, so the recorder must outlive every broadcast
  // that can still run it.
  WatchCallback make(std::string name) {
    return [this, name] {
      std::lock_guard lock(mutex);
      names.push_back(name);
      threads.push_back(core::current_thread_name());
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    // Leaves the list empty, so each call reports only what ran since the previous one; the thread
    // names are not reset.
    return std::exchange(names, {});
  }
};

TEST(WatchEventRouter, BroadcastCallsLiveCallbacksInOrderOnACallbackThread) {
  WatchEventRouter router;
  RoutedCalls calls;
  WatchHandle a = watch_router_subscribe(router, calls.make("a"));
  WatchHandle b = watch_router_subscribe(router, calls.make("b"));
  watch_router_broadcast(router).wait();
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(calls.threads, (std::vector<std::string>{"watch-callbacks", "watch-callbacks"}));
}

TEST(WatchEventRouter, ReleasedHandleEndsTheSubscription) {
  WatchEventRouter router;
  RoutedCalls calls;
  WatchHandle a = watch_router_subscribe(router, calls.make("a"));
  {
    WatchHandle b = watch_router_subscribe(router, calls.make("b"));
    WatchHandle copy = b;
    // Drops one of two handles to the same subscription, and b must still be called.
    b = WatchHandle();
    watch_router_broadcast(router).wait();  // the copy still holds the subscription
    EXPECT_EQ(calls.take(), (std::vector<std::string>{"a", "b"}));
  }
  watch_router_broadcast(router).wait();
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"a"}));
}

TEST(WatchEventRouter, DeadFirstEntryIsReplacedByTheLast) {
  WatchEventRouter router;
  RoutedCalls calls;
  // Held by pointer so that the subscription can be ended at a chosen moment, before the others.
  auto first = std::make_unique<WatchHandle>(watch_router_subscribe(router, calls.make("first")));
  WatchHandle second = watch_router_subscribe(router, calls.make("second"));
  WatchHandle third = watch_router_subscribe(router, calls.make("third"));
  first.reset();
  watch_router_broadcast(router).wait();
  // Dropping the dead slot 0 moves the last entry into it: first, second, third becomes third,
  // second.
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"third", "second"}));
  // The order the swap-remove left stays for later broadcasts.
  WatchHandle fourth = watch_router_subscribe(router, calls.make("fourth"));
  watch_router_broadcast(router).wait();
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"third", "second", "fourth"}));
}

TEST(WatchEventRouter, BroadcastWithoutLiveCallbacksIsCompleteAtOnceAndStartsNoThread) {
  WatchEventRouter router;
  RoutedCalls calls;
  watch_router_subscribe(router, calls.make("gone"));  // handle dropped at once
  // Compared with a count taken beforehand and not with zero, since a thread from an earlier test
  // may still be ending.
  auto before = core::live_thread_count(core::kWatchCallbacksThread);
  auto completion = watch_router_broadcast(router);
  EXPECT_EQ(completion.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_NO_THROW(completion.get());
  EXPECT_EQ(core::live_thread_count(core::kWatchCallbacksThread), before);
  EXPECT_TRUE(calls.take().empty());
}

TEST(WatchEventRouter, ThrowingCallbackStopsTheRunAndAbandonsTheCompletion) {
  WatchEventRouter router;
  RoutedCalls calls;
  WatchHandle a = watch_router_subscribe(router, [] { throw std::runtime_error("reload failed"); });
  WatchHandle b = watch_router_subscribe(router, calls.make("b"));
  auto completion = watch_router_broadcast(router);
  completion.wait();  // an abandoned completion ends the wait too
  // The callback's own runtime_error does not reach the caller. The promise is destroyed
  // unfulfilled, which the future reports as future_error.
  EXPECT_THROW(completion.get(), std::future_error);
  EXPECT_TRUE(calls.take().empty());
}

TEST(WatchEventRouter, CallbackMaySubscribe) {
  WatchEventRouter router;
  RoutedCalls calls;
  std::vector<WatchHandle> added;
  // The callback enters the router during a broadcast, which would deadlock if a non-recursive
  // lock were held while callbacks run. The new handle is stored, as the subscription would
  // otherwise end at once.
  WatchHandle a = watch_router_subscribe(router, [&] { added.push_back(watch_router_subscribe(router, calls.make("late"))); });
  watch_router_broadcast(router).wait();
  ASSERT_EQ(added.size(), 1u);
  watch_router_broadcast(router).wait();
  // The second broadcast runs the first "late" and also adds another, which is not called in the
  // same run, so the name appears once.
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"late"}));
}

}  // namespace
}  // namespace tessera::directory
