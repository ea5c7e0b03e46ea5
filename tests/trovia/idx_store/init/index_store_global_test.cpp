/*
 * Lets four threads race for the first access to the global store and checks that a single store
 * is created and its start-up line is printed once.
 */
#include "src/idx_store/init/index_store_global.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/idx_store/mod/index_path.h"
#include "tests/trovia/idx_store/store_fixture.h"

namespace trovia::idx_store {
namespace {

TEST(IndexStoreGlobal, ConcurrentFirstAccessesCreateOneStoreAndPrintOnce) {
  testing::use_temporary_app_data();
  ::testing::internal::CaptureStdout();
  std::vector<IndexStore*> seen(4, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the results need no lock; they are read after the
  // joins.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &INDEX_STORE.get(); });
  for (auto& t : threads) t.join();
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(std::set<IndexStore*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0]->index_path, index_path());
  EXPECT_TRUE(index_path().ends_with("/com.trovia/troviacachedata/idx")) << index_path();
  EXPECT_EQ(out, "正在初始化搜索索引，路径: " + index_path() + "\n");
}

}  // namespace
}  // namespace trovia::idx_store
