/*
 * Covers named threads: how a long logical name is shortened for the system, and how a thread is
 * started, listed, joined or detached. The full name stays readable inside the thread and in the
 * list of live threads. A join returns the body's result or the exception that ended it.
 */
#include "tessera/core/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>

#include "tests/support/eventually.h"

namespace tessera::core {
namespace {

TEST(OsThreadName, FitsTheLinuxLimitAndKeepsNumbersApart) {
  struct Row {
    std::string logical;
    std::string os;
  };
  // A name over 15 bytes keeps its first seven and last seven around a '~': "thrd-tessera-index12"
  // becomes "thrd-te", "~", "index12". Keeping the tail is what tells numbered threads apart.
  const Row rows[] = {
      {"watch-callbacks", "watch-callbacks"},  // exactly 15: unchanged
      {"tessera-warm-gc", "tessera-warm-gc"},
      {"tessera-warm-0", "tessera-warm-0"},
      {"thread-tessera-meta-file-watcher", "thread-~watcher"},
      {"thrd-tessera-index0", "thrd-te~-index0"},
      {"thrd-tessera-index12", "thrd-te~index12"},
      {"", ""},
  };
  for (const auto& row : rows) {
    std::string os = os_thread_name(row.logical);
    EXPECT_EQ(os, row.os) << row.logical;
    EXPECT_LE(os.size(), kOsThreadNameMax);
  }
}

TEST(OsThreadName, NeverCutsAUtf8Sequence) {
  // 'é' is two bytes; a cut in the middle would leave a stray continuation byte.
  std::string logical = "ééééééééééééééééé";
  // Seven bytes from either end would fall inside a two-byte character, so the cut has to move to
  // a character boundary.
  std::string os = os_thread_name(logical);
  EXPECT_LE(os.size(), kOsThreadNameMax);
  for (std::size_t i = 0; i < os.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(os[i]);
    if (c == 0xC3) {
      ASSERT_LT(i + 1, os.size());
      EXPECT_EQ(static_cast<unsigned char>(os[i + 1]), 0xA9);
      ++i;
    } else {
      EXPECT_EQ(c, '~');
    }
  }
}

TEST(NamedThread, KeepsTheFullLogicalNameAndGivesTheOsTheShortOne) {
  const std::string name = "thread-tessera-meta-file-watcher";
  auto handle = spawn_named(name, [] {
    // Linux names take up to 16 bytes with the terminator, and a smaller buffer would make the
    // call fail.
    char os[32] = {};
    pthread_getname_np(pthread_self(), os, sizeof os);
    return current_thread_name() + "|" + os;
  });
  ASSERT_TRUE(handle.has_value());
  auto outcome = handle->join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, name + "|thread-~watcher");
  EXPECT_EQ(current_thread_name(), "");  // the test's own thread was not named by us
}

TEST(NamedThread, IsListedWhileRunningAndNotAfter) {
  const std::string name = "thrd-tessera-index7";
  // Holds the body in its wait so that the checks below see a running thread.
  std::latch release(1);
  auto handle = spawn_named(name, [&] { release.wait(); });
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(live_thread_count(name), 1u);  // listed as soon as the start returns
  bool found = false;
  for (const auto& n : live_thread_names()) found |= n == name;
  EXPECT_TRUE(found);
  release.count_down();
  ASSERT_TRUE(handle->join().has_value());
  EXPECT_EQ(live_thread_count(name), 0u);
}

TEST(NamedThread, JoinYieldsTheExceptionTheBodyEndedWith) {
  auto handle = spawn_named("thrd-tessera-index0", []() -> int { throw std::runtime_error("worker failed"); });
  ASSERT_TRUE(handle.has_value());
  auto outcome = handle->join();
  ASSERT_FALSE(outcome.has_value());
  try {
    // The error is an exception pointer, so rethrowing it is the way to check its type and
    // message.
    std::rethrow_exception(outcome.error());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "worker failed");
  }
  EXPECT_EQ(live_thread_count("thrd-tessera-index0"), 0u);
}

TEST(NamedThread, DetachedThreadRunsToItsEnd) {
  std::atomic<bool> ran{false};
  ASSERT_TRUE(spawn_detached("tessera-warm-gc", [&] { ran = true; }).has_value());
  // There is no handle to join, so the test polls. It also has to wait because the thread writes
  // to a local of this test.
  EXPECT_TRUE(tessera::testing::eventually([&] { return ran && live_thread_count("tessera-warm-gc") == 0; }));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tessera::core
