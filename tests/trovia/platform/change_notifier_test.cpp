#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/platform/change_notifier.h"
#include "tests/support/temp_dir.h"

namespace pf = trovia::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string describe(const pf::ChangeEvent& e) {
  std::string out = e.path.value_or("<no path>");
  out += e.kinds ? " kinds " + std::to_string(*e.kinds) : " error " + e.kinds.error().message();
  if (e.cookie) out += " cookie";
  return out;
}

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "watched";
    fs::create_directories(root_);
    start();
  }
  void start(pf::NotifierOptions options = {}, std::size_t capacity = pf::kChangeChannelCapacity) {
    notifier_.reset();
    auto [sender, receiver] = tessera::core::bounded_channel<pf::ChangeEvent>(capacity);
    events_.emplace(std::move(receiver));
    auto made = pf::create_change_notifier(std::move(sender), options);
    ASSERT_TRUE(made) << made.error().message();
    notifier_ = std::move(*made);
    auto watched = notifier_->watch(root_.string());
    ASSERT_TRUE(watched) << watched.error().message();
  }

  // Events until `done` says the expected ones are there (or 10 s passed), and
  // then any that follow within the settle time.
  std::vector<pf::ChangeEvent> collect(const std::function<bool(const std::vector<pf::ChangeEvent>&)>& done,
                                       std::chrono::seconds patience = 10s) {
    std::vector<pf::ChangeEvent> got;
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done(got) && std::chrono::steady_clock::now() < deadline)
      if (auto e = events_->recv_for(100ms)) got.push_back(std::move(*e));
    while (auto e = events_->recv_for(200ms)) got.push_back(std::move(*e));
    return got;
  }
  std::vector<pf::ChangeEvent> collect_count(std::size_t n) {
    return collect([n](const auto& got) { return got.size() >= n; });
  }
  std::string at(std::string_view name) const { return (root_ / name).string(); }

  tessera::testing::TempDir dir_;
  fs::path root_;
  std::optional<pf::ChangeReceiver> events_;
  std::unique_ptr<pf::ChangeNotifier> notifier_;
};

std::vector<std::string> described(const std::vector<pf::ChangeEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

TEST_F(NotifierTest, CreateModifyDelete) {
  std::ofstream(at("a.txt")) << "x";
  auto created = collect_count(2);
  EXPECT_EQ(described(created), (std::vector<std::string>{at("a.txt") + " kinds 2", at("a.txt") + " kinds 16"}));
  std::ofstream(at("a.txt"), std::ios::app) << "more";
  EXPECT_EQ(described(collect_count(1)), std::vector<std::string>{at("a.txt") + " kinds 16"});
  fs::permissions(at("a.txt"), fs::perms::owner_read);
  EXPECT_EQ(described(collect_count(1)), std::vector<std::string>{at("a.txt") + " kinds 16"});
  fs::remove(at("a.txt"));
  EXPECT_EQ(described(collect_count(1)), std::vector<std::string>{at("a.txt") + " kinds 4"});
}

TEST_F(NotifierTest, RenamesInsideAndAcrossTheBoundary) {
  std::ofstream(at("old.txt")) << "x";
  collect_count(2);
  fs::rename(at("old.txt"), at("new.txt"));
  auto inside = collect_count(2);
  ASSERT_EQ(inside.size(), 2u) << ::testing::PrintToString(described(inside));
  EXPECT_EQ(inside[0].path, at("old.txt"));
  EXPECT_EQ(inside[1].path, at("new.txt"));
  for (const auto& e : inside) EXPECT_EQ(e.kinds, pf::kChangeRename);
  ASSERT_TRUE(inside[0].cookie && inside[1].cookie);
  EXPECT_EQ(*inside[0].cookie, *inside[1].cookie);

  fs::path outside = dir_.path() / "outside.txt";
  fs::rename(at("new.txt"), outside);
  EXPECT_EQ(described(collect_count(1)), std::vector<std::string>{at("new.txt") + " kinds 4"});
  fs::rename(outside, at("back.txt"));
  EXPECT_EQ(described(collect_count(1)), std::vector<std::string>{at("back.txt") + " kinds 2"});
}

TEST_F(NotifierTest, NewFoldersAreWatchedAsTheyAppear) {
  fs::create_directory(at("sub"));
  std::ofstream(at("sub/inner.txt")) << "x";  // may land before the new folder's watch: still reported
  auto got = collect([&](const auto& events) {
    int creates = 0;
    for (const auto& e : events) creates += e.kinds && *e.kinds == pf::kChangeCreate;
    return creates >= 2;
  });
  auto lines = described(got);
  EXPECT_EQ(lines.front(), at("sub") + " kinds 2");
  EXPECT_NE(std::find(lines.begin(), lines.end(), at("sub/inner.txt") + " kinds 2"), lines.end())
      << ::testing::PrintToString(lines);

  // A folder moved within the tree keeps being watched under its new name.
  fs::rename(at("sub"), at("moved"));
  collect_count(2);
  std::ofstream(at("moved/later.txt")) << "x";
  EXPECT_EQ(described(collect_count(2)),
            (std::vector<std::string>{at("moved/later.txt") + " kinds 2", at("moved/later.txt") + " kinds 16"}));
}

TEST_F(NotifierTest, ThousandWritesGiveOneWriteEvent) {
  pf::NotifierOptions patient;
  patient.settle = 500ms;  // a loaded machine may pause the writer for longer than the default
  start(patient);
  int fd = ::open(at("log.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(::write(fd, "y", 1), 1);
  ::close(fd);
  auto got = collect_count(2);
  EXPECT_EQ(described(got), (std::vector<std::string>{at("log.txt") + " kinds 2", at("log.txt") + " kinds 16"}));
}

TEST_F(NotifierTest, ThousandFoldersAreWatchedQuickly) {
  fs::path tree = dir_.path() / "tree";
  std::string deepest;
  for (int a = 0; a < 10; ++a)
    for (int b = 0; b < 10; ++b)
      for (int c = 0; c < 10; ++c) {
        fs::path p = tree / std::to_string(a) / std::to_string(b) / std::to_string(c);
        fs::create_directories(p);
        deepest = p.string();
      }
  root_ = tree;
  auto begin = std::chrono::steady_clock::now();
  start();
  // A second is the goal; only a hang misses this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  std::ofstream(deepest + "/x") << "";
  EXPECT_EQ(described(collect_count(1)), std::vector<std::string>{deepest + "/x kinds 2"});
}

TEST_F(NotifierTest, WatchLimitIsReportedForThatSubtreeAndTheRestWorks) {
  fs::create_directories(at("a"));
  fs::create_directories(at("b/deep"));
  pf::NotifierOptions two;
  two.max_watches = 2;  // the root and one folder
  start(two);
  std::vector<pf::ChangeEvent> errors;
  while (auto e = events_->recv_for(200ms)) errors.push_back(std::move(*e));
  // Either "a" or "b" got the second watch; what is left over is reported, one
  // error per subtree that could not be watched ("a", or "b/deep").
  ASSERT_FALSE(errors.empty());
  EXPECT_LE(errors.size(), 2u);
  for (const auto& e : errors) {
    ASSERT_FALSE(e.kinds) << describe(e);
    EXPECT_NE(e.kinds.error().message().find("watch limit"), std::string::npos);
    EXPECT_TRUE(e.path == at("a") || e.path == at("b/deep")) << describe(e);
  }
  std::ofstream(at("top.txt")) << "";
  EXPECT_EQ(described(collect_count(1)), std::vector<std::string>{at("top.txt") + " kinds 2"});
}

// The reader waits on a full channel while the system's queue overflows; the
// folders made and moved meanwhile are found by the rescan that follows.
TEST_F(NotifierTest, AfterAnOverflowTheTreeIsReadAgainAndEachRootIsReportedForRescan) {
  std::size_t queue_limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  if (queue_limit == 0 || queue_limit > 200'000) GTEST_SKIP() << "system event queue limit " << queue_limit;
  fs::create_directories(at("old/deep"));
  std::ofstream(at("a")) << "";
  std::ofstream(at("b")) << "";
  start({}, 2);
  // Alternate two files so that no two queued events are alike (the system
  // merges a repeat of the last one); the margin covers what the reader took
  // into its buffer before it blocked.
  for (std::size_t i = 0; i < queue_limit + 8192; ++i)
    ASSERT_EQ(::utimensat(AT_FDCWD, at(i % 2 ? "a" : "b").c_str(), nullptr, 0), 0);
  for (int i = 0; i < 20; ++i) fs::create_directory(at("new" + std::to_string(i)));
  fs::rename(at("old"), at("renamed"));

  auto is_rescan = [](const pf::ChangeEvent& e) { return e.kinds && *e.kinds == pf::kChangeRescan; };
  auto drained = collect([&](const std::vector<pf::ChangeEvent>& got) { return !got.empty() && is_rescan(got.back()); }, 60s);
  std::vector<pf::ChangeEvent> rescans;
  for (const auto& e : drained)
    if (is_rescan(e) || !e.kinds) rescans.push_back(e);
  ASSERT_EQ(described(rescans), std::vector<std::string>{root_.string() + " kinds 64"});

  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    std::string file = at("new" + std::to_string(i) + "/x");
    std::ofstream(file) << "";
    expected.push_back(file + " kinds 2");
  }
  std::ofstream(at("renamed/deep/y")) << "";
  expected.push_back(at("renamed/deep/y") + " kinds 2");
  EXPECT_EQ(described(collect_count(expected.size())), expected);
}

// A folder watch limit far below the tree's folders, and nobody reading yet:
// the failures come as one error, and watch() returns.
TEST_F(NotifierTest, FailedWatchesAreFoldedIntoOneErrorAndWatchDoesNotWait) {
  for (int i = 0; i < 40; ++i) fs::create_directories(at("many/f" + std::to_string(i)));
  auto [sender, receiver] = tessera::core::bounded_channel<pf::ChangeEvent>(4);
  pf::NotifierOptions two;
  two.max_watches = 2;
  auto made = pf::create_change_notifier(std::move(sender), two);
  ASSERT_TRUE(made);
  std::promise<std::expected<void, std::error_code>> result;
  auto returned = result.get_future();
  std::thread watching([&] { result.set_value((*made)->watch(root_.string())); });
  const bool in_time = returned.wait_for(10s) == std::future_status::ready;
  std::vector<pf::ChangeEvent> errors;
  while (returned.wait_for(10ms) != std::future_status::ready)  // let a blocked watch() go before failing
    while (auto e = receiver.try_recv()) errors.push_back(std::move(*e));
  watching.join();
  ASSERT_TRUE(in_time) << "watch() waited on the full channel";
  EXPECT_TRUE(returned.get());
  while (auto e = receiver.recv_for(200ms)) errors.push_back(std::move(*e));
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(described(errors));
  ASSERT_FALSE(errors[0].kinds);
  EXPECT_TRUE(errors[0].path && errors[0].path->starts_with(at("many/f")));
  EXPECT_EQ(errors[0].kinds.error().message(), "folder watch limit reached: " + *errors[0].path + " and 39 more folders");
}

TEST_F(NotifierTest, DestroyingTheNotifierClosesTheChannel) {
  notifier_.reset();
  EXPECT_TRUE(events_->disconnected());
  EXPECT_FALSE(events_->recv());
  auto [sender, receiver] = tessera::core::bounded_channel<pf::ChangeEvent>(16);
  auto made = pf::create_change_notifier(std::move(sender));
  ASSERT_TRUE(made);
  auto refused = (*made)->watch(at("missing"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
