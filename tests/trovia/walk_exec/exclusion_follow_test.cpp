// A crawl's exclusion list follows the settings while the crawl runs: an entry
// that another process saves meanwhile applies to the rest of the crawl, for
// every walker thread that shares the list.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/user_setting/user_setting.h"
#include "src/walk_exec/crawl_exclusion.h"
#include "tests/support/eventually.h"
#include "tests/trovia/walk_exec/test_app_data.h"

namespace we = trovia::walk_exec;

namespace {

TEST(CrawlExclusionFollow, AnEntrySavedDuringACrawlAppliesToTheRestOfIt) {
  (void)trovia::testing::test_app_data_dir();
  namespace us = trovia::user_setting;
  us::UserSetting saved = us::default_user_setting();
  {
    auto w = us::USER_SETTING.write();
    *w = saved;
    ASSERT_TRUE(us::save_user_setting(*w));
  }
  const we::CrawlExclusion followed = we::CrawlExclusion::from_settings(std::chrono::milliseconds(20));
  const we::CrawlExclusion fixed({"node_modules/"}, "/own");
  const std::string late = "/data/late/report.txt";
  ASSERT_FALSE(followed.excluded(late));

  // Walker threads asking all along; one of them reads the settings when due.
  std::atomic<bool> stop{false};
  std::atomic<int> seeing{0};
  std::vector<std::thread> walkers;
  for (int i = 0; i < 4; ++i)
    walkers.emplace_back([&] {
      bool seen = false;
      while (!stop) {
        if (!seen && followed.excluded(late)) {
          seen = true;
          ++seeing;
        }
      }
    });
  // Another process's save (the settings file changes under the running program).
  saved.exclude_index_path.push_back("/data/late");
  ASSERT_TRUE(us::save_user_setting_to(saved, us::USER_SETTING.path()));
  const bool all_see = tessera::testing::eventually([&] { return seeing == 4; });
  stop = true;
  for (auto& t : walkers) t.join();
  EXPECT_TRUE(all_see);
  EXPECT_EQ(followed.entries(), saved.exclude_index_path);
  EXPECT_FALSE(fixed.excluded(late));
}

}  // namespace
