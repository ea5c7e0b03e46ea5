/*
 * Checks a lock that becomes poisoned when an exception unwinds through a held guard. Afterwards
 * lock() and read() return errors, while lock_or_recover() still gives access to the value.
 */
#include "tessera/core/poison_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tessera::core {
namespace {

TEST(PoisonLock, ExceptionInsideCriticalSectionPoisons) {
  PoisonLock<std::vector<int>> lock;
  // The guard is a temporary that is gone at the end of this statement, so the next lock does not
  // block.
  ASSERT_TRUE(lock.lock().has_value());
  try {
    auto g = lock.lock_or_recover();
    g->push_back(1);
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.is_poisoned());
  EXPECT_FALSE(lock.lock().has_value());
  EXPECT_FALSE(lock.read().has_value());
  auto recovered = lock.lock_or_recover();
  EXPECT_TRUE(recovered.was_poisoned());
  EXPECT_EQ(*recovered, std::vector<int>{1});
}

TEST(PoisonLock, GuardMadeDuringUnwindingDoesNotPoison) {
  PoisonLock<int> lock;
  struct Cleanup {
    PoisonLock<int>& l;
    ~Cleanup() { *l.lock_or_recover() = 7; }
  };
  try {
    // Its destructor takes the lock when unwinding has already begun, so an exception in flight is
    // not by itself a reason to poison.
    Cleanup c{lock};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.is_poisoned());
  EXPECT_EQ(**lock.read(), 7);
}

TEST(PoisonLockDeathTest, AbortsWithMessage) {
  PoisonLock<int> lock;
  try {
    auto g = lock.lock_or_recover();
    throw 1;
  } catch (int) {
  }
  EXPECT_DEATH(lock.lock_or_abort("Managed file lock poisoned"), "Managed file lock poisoned");
}

}  // namespace
}  // namespace tessera::core
