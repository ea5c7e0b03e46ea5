#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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
  void start(pf::NotifierOptions options = {}) {
    notifier_.reset();
    auto [sender, receiver] = tessera::core::bounded_channel<pf::ChangeEvent>(pf::kChangeChannelCapacity);
    events_.emplace(std::move(receiver));
    auto made = pf::create_change_notifier(std::move(sender), options);
    ASSERT_TRUE(made) << made.error().message();
    notifier_ = std::move(*made);
    auto watched = notifier_->watch(root_.string());
    ASSERT_TRUE(watched) << watched.error().message();
  }

  // Events until `done` says the expected ones are there (or 10 s passed), and
  // then any that follow within the settle time.
  std::vector<pf::ChangeEvent> collect(const std::function<bool(const std::vector<pf::ChangeEvent>&)>& done) {
    std::vector<pf::ChangeEvent> got;
    auto deadline = std::chrono::steady_clock::now() + 10s;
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
