// The watcher of a running program and an exclusion added by a second process,
// `trovia --invoke add_exclude_path`, while it runs: the watcher leaves the
// folder alone from then on.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "src/fs_watcher/fs_watcher.h"
#include "src/user_setting/user_setting.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "tests/trovia/walk_exec/fixture_tree.h"
#include "tests/trovia/walk_exec/recording_index.h"
#include "tests/trovia/walk_exec/test_app_data.h"

namespace fs = std::filesystem;
namespace us = trovia::user_setting;
using trovia::testing::write_file;

namespace {

TEST(WatcherSettings, AnExclusionAddedByAnotherProcessStopsTheWatcherIndexingTheFolder) {
  const std::string app_data = trovia::testing::test_app_data_dir();
  {
    auto w = us::USER_SETTING.write();
    w->exclude_index_path = {"skipped/"};
    ASSERT_TRUE(us::save_user_setting(*w));
  }
  tessera::testing::TempDir dir("trovia-watch-settings");
  const std::string root = dir.sub("tree");
  fs::create_directories(root + "/private");
  fs::create_directories(root + "/public");
  trovia::testing::RecordingIndex index;
  std::jthread watching([&](std::stop_token token) {
    trovia::fs_watcher::watch_drive(root, index, token,
                                    trovia::fs_watcher::WatchOptions{.notifier = {.settle = std::chrono::milliseconds(20)}});
  });
  // The watch is in place once a change is seen (a file made again every half
  // second: the notifier holds repeats back until the tree is quiet).
  int polls = 0;
  ASSERT_TRUE(tessera::testing::eventually([&] {
    if (polls++ % 100 == 0) write_file(root + "/private/before.txt", "seen");
    return index.paths().contains(root + "/private/before.txt");
  }));

  // LOCALAPPDATA names the folder of this process's settings file.
  const int out_fd = ::open(dir.sub("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err_fd = ::open(dir.sub("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = tessera::testing::spawn_program(
      TROVIA_APP, {"--invoke", "add_exclude_path", R"({"path":")" + root + R"(/private"})"},
      {"LOCALAPPDATA=" + fs::path(app_data).parent_path().string()}, out_fd, err_fd);
  ::close(out_fd);
  ::close(err_fd);
  ASSERT_EQ(tessera::testing::wait_exit_status(pid), 0);
  EXPECT_EQ(tessera::testing::read_file(dir.sub("stdout")), "0\n");

  // Made in this order, and handled in it: once the public file is in, the
  // private one's change has been seen and left alone.
  write_file(root + "/private/after.txt", "hidden");
  write_file(root + "/public/after.txt", "seen");
  EXPECT_TRUE(tessera::testing::eventually([&] { return index.paths().contains(root + "/public/after.txt"); }));
  watching.request_stop();
  watching.join();
  EXPECT_FALSE(index.paths().contains(root + "/private/after.txt"));
  EXPECT_EQ(us::USER_SETTING.read()->exclude_index_path, (std::vector<std::string>{"skipped/", root + "/private"}));
}

}  // namespace
