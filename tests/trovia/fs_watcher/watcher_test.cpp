#include "src/fs_watcher/fs_watcher.h"

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <stop_token>
#include <string>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "src/user_setting/user_setting.h"
#include "src/utils/paths.h"
#include "tessera/log/log.h"
#include "tests/support/eventually.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/trovia/walk_exec/fixture_tree.h"
#include "tests/trovia/walk_exec/recording_index.h"
#include "tests/trovia/walk_exec/test_app_data.h"

namespace fs = std::filesystem;
namespace fw = trovia::fs_watcher;
namespace pl = trovia::platform;
using trovia::testing::RecordingIndex;
using trovia::testing::write_file;

namespace {

// What the index must hold of the tree below `root`: every entry but the
// root, the hidden ones, those below a folder named "skipped" and those in a
// folder named troviacachedata.
std::set<std::string> expected_paths(const std::string& root) {
  std::set<std::string> out;
  for (const auto& [path, is_dir] : tessera::testing::filesystem_walk(root)) {
    if (path == root) continue;
    const std::string rel = path.substr(root.size());
    if (rel.find("/.") != std::string::npos || rel.find("/skipped/") != std::string::npos ||
        rel.find("troviacachedata") != std::string::npos)
      continue;
    out.insert(path);
  }
  return out;
}

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)trovia::testing::test_app_data_dir();
    auto w = trovia::user_setting::USER_SETTING.write();
    w->exclude_index_path = {"skipped/"};
    fs::create_directories(root_);
  }
  pl::ChangeEvent event(const std::string& rel, std::uint32_t kinds) {
    return pl::ChangeEvent{root_ + "/" + rel, kinds, std::nullopt};
  }

  tessera::testing::TempDir dir_{"trovia-watch"};
  std::string root_ = dir_.sub("tree");
  RecordingIndex index_;
};

TEST_F(WatcherTest, EachChangeReconcilesThePathWithTheDisk) {
  fw::DriveWatcher watcher(root_, index_);
  auto settle = [&](std::initializer_list<pl::ChangeEvent> events) {
    for (const auto& e : events) watcher.take(e);
    watcher.flush();
    EXPECT_EQ(index_.paths(), expected_paths(root_));
  };
  write_file(root_ + "/a.txt", "alpha");
  settle({event("a.txt", pl::kChangeCreate), event("a.txt", pl::kChangeWrite), event("a.txt", pl::kChangeWrite)});
  EXPECT_TRUE(index_.has_content(root_ + "/a.txt"));
  EXPECT_EQ(index_.path_counts()[root_ + "/a.txt"], 1);

  // A folder made with children in it before its own event was handled.
  fs::create_directories(root_ + "/d/sub");
  write_file(root_ + "/d/sub/b.txt", "beta");
  settle({event("d", pl::kChangeCreate)});

  // A folder renamed with its children: the old paths go, the new ones come.
  fs::rename(root_ + "/d", root_ + "/e");
  settle({event("d", pl::kChangeRename), event("e", pl::kChangeRename)});
  fs::rename(root_ + "/a.txt", root_ + "/e/a2.txt");
  settle({event("a.txt", pl::kChangeRename), event("e/a2.txt", pl::kChangeRename)});

  // Moved out of the watched tree: only the old name's remove arrives.
  fs::rename(root_ + "/e/sub", dir_.sub("outside"));
  settle({event("e/sub", pl::kChangeRemove)});

  fs::remove(root_ + "/e/a2.txt");
  settle({event("e/a2.txt", pl::kChangeRemove)});

  // Left alone: excluded, hidden, the cache folder and the program's own folder.
  fs::create_directories(root_ + "/skipped/x");
  write_file(root_ + "/skipped/x/s.txt", "");
  write_file(root_ + "/.hidden", "");
  fs::create_directories(root_ + "/c/troviacachedata");
  write_file(root_ + "/c/troviacachedata/q.db", "");
  fs::create_directories(trovia::testing::test_app_data_dir() + "/log");
  write_file(trovia::testing::test_app_data_dir() + "/log/today.log", "");
  const auto before = index_.paths();
  watcher.take(event("skipped/x/s.txt", pl::kChangeCreate));
  watcher.take(event(".hidden", pl::kChangeCreate));
  watcher.take(event("c/troviacachedata/q.db", pl::kChangeWrite));
  watcher.take(pl::ChangeEvent{trovia::testing::test_app_data_dir() + "/log/today.log", pl::kChangeWrite, std::nullopt});
  watcher.flush();
  EXPECT_EQ(index_.paths(), before);
  settle({event("c", pl::kChangeCreate), event("skipped", pl::kChangeCreate)});

  // Changes that were lost: the notifier's rescan request (after an overflow)
  // and its error for folders it could not watch compare the subtree with the
  // index.
  write_file(root_ + "/e/unseen.txt", "gamma");
  fs::remove_all(root_ + "/e");
  fs::create_directories(root_ + "/f");
  write_file(root_ + "/f/new.txt", "delta");
  watcher.take(pl::ChangeEvent{root_, pl::kChangeRescan, std::nullopt});
  watcher.flush();
  EXPECT_EQ(index_.paths(), expected_paths(root_));
  EXPECT_TRUE(index_.has_content(root_ + "/f/new.txt"));
  fs::create_directories(root_ + "/f/unwatched/deeper");
  write_file(root_ + "/f/unwatched/deeper/g.txt", "");
  watcher.take(pl::ChangeEvent{root_ + "/f/unwatched", std::unexpected(pl::ChangeError{"folder watch limit reached"}),
                               std::nullopt});
  watcher.flush();
  EXPECT_EQ(index_.paths(), expected_paths(root_));
}

// The watcher thread over the real notifier: a burst of creations, writes, a
// folder renamed with its children, deletions and folders the notifier could
// not watch (which it reports as lost changes) end with the index equal to the
// tree.
TEST_F(WatcherTest, WatchDriveKeepsTheIndexEqualToTheTree) {
  tessera::log::ScopedCapture capture(tessera::log::Level::Info);
  std::jthread watching([&](std::stop_token token) {
    fw::watch_drive(root_, index_, token,
                   fw::WatchOptions{.notifier = {.settle = std::chrono::milliseconds(20), .max_watches = 40}});
  });
  // The root's watch is in place once a first change is seen: a file made
  // again every half second (the notifier holds back repeats until the tree is
  // quiet, so a busier loop would never let one through).
  int polls = 0;
  ASSERT_TRUE(tessera::testing::eventually([&] {
    if (polls++ % 100 == 0) write_file(root_ + "/first" + std::to_string(polls) + ".txt", "");
    return !index_.paths().empty();
  })) << fmt::format("{}", fmt::join(capture.messages(), "\n"));

  // Probes made before the watch was in place are not the watcher's to see.
  const auto seen = index_.paths();
  for (const auto& entry : fs::directory_iterator(root_))
    if (!seen.contains(entry.path().string())) fs::remove(entry.path());

  tessera::testing::make_file_tree(root_ + "/burst", 10'000, 100);
  for (int i = 0; i < 20; ++i) write_file(root_ + "/first.txt", std::string(i, 'x'));
  fs::create_directories(root_ + "/skipped/deep");
  write_file(root_ + "/skipped/deep/ignored.txt", "");
  fs::create_directories(root_ + "/m/troviacachedata");
  write_file(root_ + "/m/troviacachedata/idx.bin", "");
  fs::rename(root_ + "/burst/d1", root_ + "/moved");
  fs::remove_all(root_ + "/burst/d2");
  fs::remove(root_ + "/first.txt");
  const bool settled = tessera::testing::eventually([&] { return index_.paths() == expected_paths(root_); },
                                                    std::chrono::seconds(120));
  watching.request_stop();
  watching.join();
  EXPECT_TRUE(settled);
  if (!settled) {
    std::set<std::string> want = expected_paths(root_), have = index_.paths(), missing, extra;
    std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::inserter(missing, missing.end()));
    std::set_difference(have.begin(), have.end(), want.begin(), want.end(), std::inserter(extra, extra.end()));
    ADD_FAILURE() << missing.size() << " missing (first " << (missing.empty() ? "" : *missing.begin()) << "), "
                  << extra.size() << " extra (first " << (extra.empty() ? "" : *extra.begin()) << ")";
  }
  for (const auto& [path, n] : index_.path_counts()) ASSERT_EQ(n, 1) << path;
}

// A budget of three watches (the root and two of the four folders): the
// changes in the folders without a watch (a file made, one written in place,
// one deleted) appear after the periodic pass.
TEST_F(WatcherTest, FoldersWithoutAWatchAreCoveredByThePeriodicPass) {
  for (const char* d : {"a", "b", "c", "d"}) {
    fs::create_directories(root_ + "/" + d);
    write_file(root_ + "/" + d + "/old.txt", "old");
    write_file(root_ + "/" + d + "/gone.txt", "old");
  }
  std::vector<trovia::idx_store::FileEntry> entries;
  for (const std::string& p : expected_paths(root_))
    entries.push_back({trovia::utils::path_file_name(p), p, fs::is_directory(p), ""});
  index_.quick_add_document(entries, false);  // the index holds the tree already
  tessera::log::ScopedCapture capture(tessera::log::Level::Info);
  std::jthread watching([&](std::stop_token token) {
    fw::watch_drive(root_, index_, token,
                    fw::WatchOptions{.notifier = {.settle = std::chrono::milliseconds(20), .max_watches = 3},
                                     .pass_interval = std::chrono::milliseconds(300),
                                     .catch_up = false});
  });
  ASSERT_TRUE(tessera::testing::eventually([&] {
    auto lines = capture.messages();
    return std::find(lines.begin(), lines.end(), "fs watcher started") != lines.end();
  }));
  for (const char* d : {"a", "b", "c", "d"}) {
    write_file(root_ + "/" + d + "/new.txt", "new");
    std::ofstream(root_ + "/" + d + "/old.txt", std::ios::app) << " more";
    fs::remove(root_ + "/" + d + "/gone.txt");
  }
  const bool settled = tessera::testing::eventually([&] {
    if (index_.paths() != expected_paths(root_)) return false;
    for (const char* d : {"a", "b", "c", "d"})
      if (!index_.has_content(root_ + "/" + d + "/old.txt")) return false;
    return true;
  });
  watching.request_stop();
  watching.join();
  EXPECT_TRUE(settled) << fmt::format("{}", fmt::join(index_.paths(), "\n"));
}

TEST_F(WatcherTest, RootThatCannotBeWatchedEndsTheThreadWithTwoErrorLines) {
  tessera::log::ScopedCapture capture(tessera::log::Level::Error);
  fw::watch_drive(dir_.sub("missing"), index_);
  auto messages = capture.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "watch " + dir_.sub("missing") + " err ");
}

}  // namespace
