/*
 * Checks how crawl progress is saved to a JSON file, restored by a later load and turned into a
 * reply with percent, total and indexed count. Most tests write a progress file by hand, load it
 * under a fixed clock, then compare the getters, the log messages and what is left on disk. Time
 * moves only when a test sets the clock or builds another one, so the age limits can be tested to
 * the second. The last test goes through the lazily loaded shared object, with several threads
 * reading at once.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/platform/file_io.h"
#include "src/walk_metrics/walk_metrics.h"
#include "tests/support/temp_dir.h"
#include "tessera/log/log.h"

namespace wm = trovia::walk_metrics;
namespace fs = std::filesystem;
using tessera::log::Level;
using tessera::log::ScopedCapture;

namespace {

// Seconds since the Unix epoch. The clock starts here and the timestamps in the files are derived
// from it, so a file's age is exactly the offset a test subtracts.
constexpr std::int64_t kNow = 1'714'550'000;

struct FixedCount : wm::DocumentCountSource {
  std::uint64_t count = 0;
  std::uint64_t index_document_count() const override { return count; }
};

class WalkMetricsTest : public ::testing::Test {
 protected:
  // path_ is built from dir_, which works because dir_ is declared first and members are
  // initialised in declaration order.
  WalkMetricsTest()
      : clock_(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)), std::chrono::seconds(0)),
        path_(dir_.sub("troviacachedata/walk_progress.json")) {}

  void write(const std::string& text) {
    fs::create_directories(fs::path(path_).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // following load() sees the whole text.
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string progress_file(std::uint32_t percent, std::uint64_t indexed, std::uint64_t ts) {
    // Doubled braces are literal braces to fmt. The 77 is a marker that no test expects back,
    // which shows that a stored total is not restored.
    return fmt::format(R"({{"percent": {}, "total_files": 77, "indexed_files": {}, "last_update_timestamp": {}}})",
                       percent, indexed, ts);
  }
  // The fallback text makes a failed read show up as a readable mismatch in a comparison.
  std::string contents() const { return trovia::platform::read_file(path_, 1 << 20).value_or("<missing>"); }
  wm::WalkMetrics load() { return wm::WalkMetrics::load(path_, clock_); }

  tessera::testing::TempDir dir_;
  trovia::utils::FixedClock clock_;
  std::string path_;
};

TEST_F(WalkMetricsTest, SaveWritesThePrettyFileByteForByte) {
  write(progress_file(0, 0, kNow) + std::string(300, ' '));  // a longer file is replaced whole
  wm::WalkMetrics m = load();
  m.save_walk_progress(500);
  m.save_walk_progress(234);
  // The two saves add up, 500 + 234 = 734, and the total is 0 although the earlier file said 77.
  // The text ends at the brace, with no newline and none of the 300 spaces.
  EXPECT_EQ(contents(),
            "{\n"
            "  \"percent\": 0,\n"
            "  \"total_files\": 0,\n"
            "  \"indexed_files\": 734,\n"
            "  \"last_update_timestamp\": 1714550000\n"
            "}");
  // A save of nothing keeps the count and stamps the file anew.
  clock_.set(clock_.now() + std::chrono::seconds(9));
  m.save_walk_progress(0);
  auto reread = wm::walk_progress_from_json(contents());
  ASSERT_TRUE(reread) << reread.error().to_string();
  EXPECT_EQ(*reread, (wm::WalkProgress{0, 0, 734, kNow + 9}));
}

TEST_F(WalkMetricsTest, RestoreWindowAndItsBoundaries) {
  struct Case {
    const char* what;
    std::int64_t age;  // seconds before now; negative lies in the future
    bool restored;
  };
  // A day has 86,400 seconds, so the two middle ages lie on either side of the limit: 86,399 is
  // restored and 86,400 is not. A timestamp even one second ahead of the clock counts as expired.
  const Case cases[] = {
      {"fresh", 0, true},
      {"last restorable second", 86'399, true},
      {"one day old", 86'400, false},
      {"one second in the future", -1, false},
      {"far in the future", -1'000'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A negative age adds to kNow, so -1 gives 1714550001; the value stays positive and the cast
    // to unsigned is harmless.
    write(progress_file(50, 1200, static_cast<std::uint64_t>(kNow - c.age)));
    // Must be in place before load(), which is what logs the message.
    ScopedCapture capture(Level::Info);
    wm::WalkMetrics m = load();
    if (c.restored) {
      EXPECT_EQ(m.percent(), 50u);
      EXPECT_EQ(m.indexed_files(), 1200u);
      EXPECT_TRUE(fs::exists(path_));
      EXPECT_EQ(capture.messages(), std::vector<std::string>{"恢复索引进度: 50%, 已索引文件: 1200"});
    } else {
      EXPECT_EQ(m.percent(), 0u);
      EXPECT_EQ(m.indexed_files(), 0u);
      // An expired file is deleted by the load itself, unlike an unreadable one, which stays.
      EXPECT_FALSE(fs::exists(path_));
      EXPECT_EQ(capture.messages(), std::vector<std::string>{"索引进度已过期，从0开始"});
    }
    EXPECT_EQ(m.total_files(), 0u);  // the file's total_files is never used
  }
}

TEST_F(WalkMetricsTest, FileFormsThatRestoreAndThoseThatAreIgnored) {
  // Ten seconds old, well inside the restore window, so a rejected case that carries it fails
  // because of its form and not its age.
  const std::string ts = std::to_string(kNow - 10);
  struct Case {
    std::string text;
    bool restored;
  };
  // Key order is free, unknown keys are skipped even when their values are an out-of-range number
  // or a lone surrogate, and a plain array is read by position. A missing or repeated field, a
  // wrong type or a value out of range rejects the whole file: 4294967296 is 2^32, one more than a
  // 32-bit percent can hold.
  const Case cases[] = {
      {R"({"percent": 50, "total_files": 0, "indexed_files": 1200, "last_update_timestamp": )" + ts + "}", true},
      {R"({"last_update_timestamp": )" + ts + R"(, "indexed_files": 1200, "total_files": 0, "percent": 50})", true},
      {R"({"percent": 50, "extra": [1, 2], "total_files": 0, "indexed_files": 1200, "last_update_timestamp": )" + ts +
           "}",
       true},
      {"[50, 0, 1200, " + ts + "]", true},
      {R"({"percent": 50, "extra": [1e400, "\ud800"], "total_files": 0, "indexed_files": 1200, "last_update_timestamp": )" +
           ts + "}",
       true},
      // Everything below is unreadable: zero progress, no message, the file left alone.
      {R"({"percent": 50, "total_files": 0, "indexed_files": 1200})", false},
      {"[50, 0, 1200]", false},
      {R"({"percent": 4294967296, "total_files": 0, "indexed_files": 1200, "last_update_timestamp": )" + ts + "}",
       false},
      {R"({"percent": 50, "percent": 50, "total_files": 0, "indexed_files": 1200, "last_update_timestamp": )" + ts +
           "}",
       false},
      {R"({"percent": -1, "total_files": 0, "indexed_files": 1200, "last_update_timestamp": )" + ts + "}", false},
      {R"({"percent": 50, "total_files": 0, "indexed_files": "1200", "last_update_timestamp": )" + ts + "}", false},
      {"{\"percent\": 50,", false},
      {"", false},
      {"\xff\xfe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    ScopedCapture capture(Level::Info);
    wm::WalkMetrics m = load();
    EXPECT_EQ(m.percent(), c.restored ? 50u : 0u);
    EXPECT_EQ(m.indexed_files(), c.restored ? 1200u : 0u);
    if (!c.restored) {
      EXPECT_TRUE(capture.messages().empty());
      EXPECT_EQ(contents(), c.text);
    }
  }
}

TEST_F(WalkMetricsTest, MissingFileGivesZeroProgressSilently) {
  ScopedCapture capture(Level::Trace);
  wm::WalkMetrics m = load();
  EXPECT_EQ(m.percent(), 0u);
  EXPECT_EQ(m.indexed_files(), 0u);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_FALSE(fs::exists(path_));
}

// A finished crawl is reported as finished by every later process, however
// long after; only a reset (a new crawl) starts from zero again.
TEST_F(WalkMetricsTest, CompletionOutlivesTheProcessAndResetDeletesTheFile) {
  wm::WalkMetrics m = load();
  m.save_walk_progress(10);
  ASSERT_TRUE(fs::exists(path_));
  m.mark_walk_complete();
  EXPECT_EQ(m.percent(), 100u);
  EXPECT_EQ(m.indexed_files(), 10u);
  // Forty days later and five seconds earlier would both expire an unfinished crawl; at 100
  // percent neither does.
  for (auto later : {std::chrono::seconds(0), std::chrono::seconds(86'400 * 40), -std::chrono::seconds(5)}) {
    SCOPED_TRACE(later.count());
    trovia::utils::FixedClock then(clock_.now() + later, std::chrono::seconds(0));
    wm::WalkMetrics next = wm::WalkMetrics::load(path_, then);
    EXPECT_EQ(next.percent(), 100u);
    EXPECT_EQ(next.indexed_files(), 10u);
    EXPECT_EQ(next.reply(10), (wm::WalkMetricsReply{100, 10, 10}));
  }
  // Writes the file once more after completion, so the reset has a file to delete.
  m.save_walk_progress(5);
  m.reset_walk_progress();
  EXPECT_EQ(m.percent(), 0u);
  EXPECT_EQ(m.indexed_files(), 0u);
  EXPECT_FALSE(fs::exists(path_));
  ScopedCapture capture(Level::Trace);
  m.delete_progress_file();  // no file: nothing happens
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(WalkMetricsTest, FailedWriteIsLoggedAndTheCountStaysAdvanced) {
  // Opening a folder for writing fails on Linux with error 21, EISDIR, which the logged line must
  // carry.
  fs::create_directories(path_);  // a folder where the file should be
  wm::WalkMetrics m = load();
  // Starts after load(), so only the saves are counted: one line for each failed save.
  ScopedCapture capture(Level::Warn);
  m.save_walk_progress(3);
  m.save_walk_progress(4);
  EXPECT_EQ(m.indexed_files(), 7u);
  auto lines = capture.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("保存索引进度失败: ")) << lines[0];
  EXPECT_NE(lines[0].find("(os error 21)"), std::string::npos) << lines[0];
}

TEST_F(WalkMetricsTest, ReplyRules) {
  struct Case {
    std::uint32_t percent;
    std::uint64_t indexed;
    std::uint64_t count;            // index documents now
    std::uint64_t remembered;       // a count seen by an earlier reading (0: none)
    std::uint64_t expected_total;
  };
  // In each row the total equals the larger of the indexed count and the index count, where an
  // index count of 0 falls back to the remembered one: 0% with 30 indexed and 900 documents gives
  // 900, 50% with 1200 and 900 gives 1200.
  const Case cases[] = {
      {0, 0, 0, 0, 0},        {0, 0, 0, 42, 42},      {0, 30, 900, 0, 900},  {50, 1200, 0, 0, 1200},
      {50, 1200, 0, 42, 1200}, {50, 1200, 900, 0, 1200}, {100, 5, 5, 0, 5},    {100, 5, 0, 42, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.percent << "% indexed " << c.indexed << " count " << c.count);
    write(progress_file(c.percent, c.indexed, kNow));
    wm::WalkMetrics m = load();
    if (c.percent == 100) m.mark_walk_complete();
    // Has to come before the reply under test, since an earlier reply is what leaves a count to
    // remember.
    if (c.remembered != 0) m.reply(c.remembered);
    wm::WalkMetricsReply r = m.reply(c.count);
    EXPECT_EQ(r, (wm::WalkMetricsReply{c.percent, c.expected_total, c.indexed}));
    // total_files() keeps the last non-zero index count, not the total in the reply: for 50% with
    // 1200 indexed and 900 documents the reply says 1200 and this says 900.
    EXPECT_EQ(m.total_files(), c.count != 0 ? c.count : c.remembered);
  }
}

TEST(WalkMetricsReply, CompactJsonInFieldOrder) {
  // No spaces or newlines here, unlike the indented form of the progress file.
  EXPECT_EQ(wm::walk_metrics_reply_json({100, 5, 5}), R"({"percent":100,"total_files":5,"indexed_files":5})");
}

TEST_F(WalkMetricsTest, GlobalIsLoadedOnceAndRepliesThroughTheCountSource) {
  write(progress_file(50, 1200, kNow - 100));
  wm::LazyWalkMetrics global(path_, clock_);
  FixedCount index;
  index.count = 7;
  std::vector<std::thread> readers;
  // Sized before the threads start, so each one writes its own element and nothing is reallocated
  // under them.
  std::vector<wm::WalkMetricsReply> replies(4);
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&, i] { replies[i] = wm::read_walk_metrics(global, index); });
  // Joining makes the replies visible to this thread before they are compared.
  for (auto& t : readers) t.join();
  for (const auto& r : replies) EXPECT_EQ(r, (wm::WalkMetricsReply{50, 1200, 1200}));
  {
    // The block ends the write handle's life before the next read through the same object.
    auto w = global.write();
    w->save_walk_progress(100);
  }
  // The save adds 100 to the restored 1200 and leaves the percent at 50; the index count of 7 is
  // too small to set the total.
  EXPECT_EQ(wm::read_walk_metrics(global, index), (wm::WalkMetricsReply{50, 1300, 1300}));
  EXPECT_EQ(global.read()->total_files(), 7u);
}

}  // namespace
