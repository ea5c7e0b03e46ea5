#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <tuple>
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

// A fixed cap below the tree's folders: watch() watches as many as it may,
// lists the rest, and changes in the watched ones still arrive.
TEST_F(NotifierTest, FoldersPastTheCapAreListedAndTheRestWorks) {
  fs::create_directories(at("a"));
  fs::create_directories(at("b/deep"));
  pf::NotifierOptions two;
  two.max_watches = 2;  // the root and one folder
  start(two);
  EXPECT_EQ(notifier_->watch_count(), 2u);
  EXPECT_EQ(notifier_->unwatched().size(), 2u);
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

TEST(WatchBudget, HalfTheLimitAndAQuarterLeftFree) {
  const std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> cases = {
      // limit, held by others, budget
      {8192, 0, 4096},  {8192, 2048, 4096}, {8192, 3000, 3144},
      {8192, 6144, 0},  {8192, 9000, 0},    {0, 0, 0},
  };
  for (const auto& [limit, others, budget] : cases)
    EXPECT_EQ(pf::watch_budget(limit, others), budget) << limit << " " << others;
}

// The user's processes as /proc shows them: this process (a link to the real
// /proc/self) and a made-up other program whose inotify descriptor holds
// `others` watches.
struct FakeProcesses {
  explicit FakeProcesses(const fs::path& dir) : dir(dir) {
    fs::create_directories(dir / "proc" / "4242" / "fd");
    fs::create_directories(dir / "proc" / "4242" / "fdinfo");
    fs::create_directories(dir / "proc" / "self-ish");  // not a process
    fs::create_symlink("/proc/self", dir / "proc" / "1");
    fs::create_symlink("anon_inode:inotify", dir / "proc" / "4242" / "fd" / "7");
    fs::create_symlink("/dev/null", dir / "proc" / "4242" / "fd" / "8");
    std::ofstream(dir / "proc" / "4242" / "fdinfo" / "8") << "inotify wd:1 ino:2 sdev:3\n";
    set_others(0);
  }
  void set_others(std::size_t n) {
    std::ofstream out(dir / "proc" / "4242" / "fdinfo" / "7");
    out << "pos:\t0\nflags:\t02004000\n";
    for (std::size_t i = 0; i < n; ++i) out << "inotify wd:" << i + 1 << " ino:1 sdev:2 mask:fce ignored_mask:0\n";
  }
  void set_limit(std::size_t n) const { std::ofstream(dir / "limit") << n << "\n"; }
  pf::WatchLimitFiles files() const { return {(dir / "limit").string(), (dir / "proc").string()}; }
  fs::path dir;
};

TEST_F(NotifierTest, WatchUsageCountsTheUsersInotifyWatches) {
  FakeProcesses procs(dir_.path() / "fake");
  procs.set_limit(1000);
  procs.set_others(5);
  auto usage = pf::read_watch_usage(procs.files());
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->limit, 1000u);
  // This process holds the fixture's notifier, one watch on the root.
  EXPECT_EQ(usage->in_use, 5u + notifier_->watch_count());
  std::ofstream(procs.dir / "limit") << "many\n";
  EXPECT_FALSE(pf::read_watch_usage(procs.files()));
  EXPECT_FALSE(pf::read_watch_usage({"", "/proc"}));
}

// More folders than the budget of a limit of 80 (40 for this notifier while
// nobody else holds any): the root, the preferred folders, then the most
// recently changed. Watches taken by another program shrink the budget at the
// next rebalance (a quarter of the limit stays free); once they are given back
// the notifier watches again.
TEST_F(NotifierTest, BudgetLeavesOthersTheirShareAndWatchesPreferredFoldersFirst) {
  for (int i = 0; i < 10; ++i) fs::create_directories(at("home/h" + std::to_string(i)));
  for (int i = 0; i < 40; ++i) fs::create_directories(at("other/o" + std::to_string(i)));
  const timespec old_times[2] = {{978'307'200, 0}, {978'307'200, 0}};  // 2001
  for (int i = 0; i < 40; ++i) {
    if (i == 7) continue;
    ASSERT_EQ(::utimensat(AT_FDCWD, at("other/o" + std::to_string(i)).c_str(), old_times, 0), 0);
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, at("other").c_str(), old_times, 0), 0);
  // Preferred folders win even when they are older.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(::utimensat(AT_FDCWD, at("home/h" + std::to_string(i)).c_str(), old_times, 0), 0);
  FakeProcesses procs(dir_.path() / "fake");
  procs.set_limit(80);
  pf::NotifierOptions options;
  options.limit_files = procs.files();
  options.preferred = {at("home")};
  start(options);
  auto watched_home = [&] {
    auto unwatched = notifier_->unwatched();
    return std::none_of(unwatched.begin(), unwatched.end(), [&](const std::string& f) { return f.starts_with(at("home")); });
  };
  auto listed = [&](const std::string& folder) {
    auto unwatched = notifier_->unwatched();
    return std::find(unwatched.begin(), unwatched.end(), folder) != unwatched.end();
  };
  EXPECT_EQ(notifier_->watch_count(), 40u);
  EXPECT_EQ(notifier_->unwatched().size(), 52u - 39u);
  EXPECT_TRUE(watched_home());
  EXPECT_FALSE(listed(at("other/o7")));  // the most recently changed of the others

  procs.set_others(35);  // 60 usable - 35 = 25
  EXPECT_TRUE(notifier_->rebalance().empty());
  EXPECT_EQ(notifier_->watch_count(), 25u);
  EXPECT_TRUE(watched_home());
  EXPECT_FALSE(listed(at("other/o7")));
  std::ofstream(at("home/h3/new.txt")) << "";
  EXPECT_EQ(described(collect_count(1)), std::vector<std::string>{at("home/h3/new.txt") + " kinds 2"});
  std::ofstream(at("other/o30/unseen.txt")) << "";
  EXPECT_FALSE(events_->recv_for(500ms));  // no watch there

  procs.set_others(0);
  EXPECT_EQ(notifier_->rebalance().size(), 15u);
  EXPECT_EQ(notifier_->watch_count(), 40u);
  // The system's limit raised: the budget follows.
  procs.set_limit(200);
  EXPECT_EQ(notifier_->rebalance().size(), 13u);
  EXPECT_TRUE(notifier_->unwatched().empty());
  std::ofstream(at("other/o30/seen.txt")) << "";
  EXPECT_EQ(described(collect_count(1)), std::vector<std::string>{at("other/o30/seen.txt") + " kinds 2"});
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
