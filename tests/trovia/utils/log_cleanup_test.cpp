/*
 * Runs clean_old_logs on a temporary folder owned by the fixture. A test creates files there,
 * calls the cleanup with a fixed clock at +08:00 and a delete function of its choice, then
 * compares the names left on disk and the captured log records. Because the delete function
 * returns a std::error_code, a refused deletion can be produced without touching file permissions.
 * A capture has to exist before the call whose records it should hold. The last test uses the
 * one-argument form, which finds its folder through LOCALAPPDATA, so it changes that variable and
 * puts it back.
 */
#include "src/utils/log_cleanup.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "src/utils/logging.h"
#include "tessera/log/log.h"
#include "tests/support/temp_dir.h"

namespace trovia::utils {
namespace {

using std::chrono::hours;
using tessera::log::Level;
using tessera::log::ScopedCapture;

// Success is the empty error_code and a failure carries errno in the system category, the same
// shape the refusing lambdas below return.
std::error_code unlink_path(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? std::error_code() : std::error_code(errno, std::system_category());
}

class CleanOldLogs : public ::testing::Test {
 protected:
  void touch(std::string_view name) { std::ofstream(dir_.sub(name)) << "line\r\n"; }
  bool present(std::string_view name) const { return std::filesystem::exists(dir_.sub(name)); }
  // Directory order is unspecified, so the names are sorted by bytes to compare with a literal
  // list. Folders are listed as well as files.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.str())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string path_of(std::string_view name) const { return dir_.sub(name); }
  std::string dir() const { return dir_.str(); }

  // Day and time are local to +08:00 in May 2024. With 7 days, at(8, 10, 0, 0) puts the cut-off at
  // 05-01 10:00:00.
  static FixedClock at(int day, int hour, int minute, int second, std::uint32_t nanos = 0) {
    return FixedClock::at(2024, 5, day, hour, minute, second, nanos, hours(8));
  }

 private:
  tessera::testing::TempDir dir_;
};

TEST_F(CleanOldLogs, OnlyDayFilesAreCandidates) {
  for (const char* name : {"2024-05-01.log", "2024-05-01.LOG", "notes.txt", "2024-13-40.log", "old.log", ".log",
                           "x.2024-04-01.log", "2024-04-30.log.gz"})
    touch(name);
  // A folder with an old day name has to be passed over before deletion is tried: unlink would
  // fail on it, and the exact message list below has no failure line.
  std::filesystem::create_directory(path_of("2020-01-01.log"));

  ScopedCapture capture(Level::Trace);
  clean_old_logs(7, dir(), at(8, 10, 0, 0), unlink_path);

  EXPECT_FALSE(present("2024-05-01.log"));
  // The upper-case extension, the impossible date and the names with extra text around a date all
  // stay.
  EXPECT_EQ(names(), (std::vector<std::string>{".log", "2020-01-01.log", "2024-04-30.log.gz", "2024-05-01.LOG",
                                               "2024-13-40.log", "notes.txt", "old.log", "x.2024-04-01.log"}));
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"已删除过期日志文件: " + path_of("2024-05-01.log"),
                                      "日志清理完成: 成功删除 1 个超过 7 天的日志文件"}));
  for (const auto& line : capture.appender().lines()) {
    EXPECT_EQ(line.level, Level::Warn);
    EXPECT_EQ(line.target, "trovia::utils");
  }
}

TEST_F(CleanOldLogs, CutOffIsStrictlyEarlier) {
  struct Case {
    FixedClock clock;
    bool first_deleted;
  };
  // A file counts from the start of its day. For 2024-05-01.log that is 05-01 00:00:00, so the
  // clock has to be past 05-08 00:00:00 before the file goes.
  const Case cases[] = {
      {at(8, 10, 0, 0), true},
      {at(8, 0, 0, 0), false},      // 05-01 00:00:00 equals the cut-off
      {at(8, 0, 0, 0, 1), true},    // one nanosecond later it is earlier
      {at(7, 23, 59, 59), false},
  };
  for (const Case& c : cases) {
    // Created again in each round, because the round before may have deleted it.
    touch("2024-05-01.log");
    touch("2024-05-02.log");
    clean_old_logs(7, dir(), c.clock, unlink_path);
    EXPECT_EQ(present("2024-05-01.log"), !c.first_deleted);
    EXPECT_TRUE(present("2024-05-02.log"));
    std::filesystem::remove(path_of("2024-05-01.log"));
  }
}

TEST_F(CleanOldLogs, FailedDeletionsAreCountedAndTheRunGoesOn) {
  for (const char* name : {"2024-04-01.log", "2024-04-02.log", "2024-04-03.log", "2024-04-04.log", "2024-05-08.log"})
    touch(name);
  const std::string refused = path_of("2024-04-02.log");
  // Refuses a single path and really deletes the others, so the files after a refusal still have
  // to be handled.
  auto remove = [&](const std::string& path) {
    return path == refused ? std::error_code(EACCES, std::system_category()) : unlink_path(path);
  };

  ScopedCapture capture(Level::Trace);
  clean_old_logs(7, dir(), at(8, 10, 0, 0), remove);

  EXPECT_EQ(names(), (std::vector<std::string>{"2024-04-02.log", "2024-05-08.log"}));
  std::vector<std::string> messages = capture.messages();
  // Four files are due, which gives four lines and a summary; 2024-05-08.log is the clock's own
  // day and leaves no line.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages.back(), "日志清理完成: 成功删除 3 个超过 7 天的日志文件，1 个文件删除失败");
  // The per-file lines follow directory order, which is unspecified, so they are sorted while the
  // summary keeps its place at the end. The failure line comes first because 删 (E5 88 A0) sorts
  // before 已 (E5 B7 B2) in UTF-8.
  std::sort(messages.begin(), messages.end() - 1);
  EXPECT_EQ(messages[0], "删除日志文件失败 " + refused + ": Permission denied (os error 13)");
  EXPECT_EQ(messages[1], "已删除过期日志文件: " + path_of("2024-04-01.log"));
  EXPECT_EQ(messages[2], "已删除过期日志文件: " + path_of("2024-04-03.log"));
  EXPECT_EQ(messages[3], "已删除过期日志文件: " + path_of("2024-04-04.log"));
  for (const auto& line : capture.appender().lines()) EXPECT_EQ(line.level, Level::Warn);
}

TEST_F(CleanOldLogs, EveryDeletionFailedIsNotReportedAsNothingFound) {
  touch("2024-04-01.log");
  touch("2024-04-02.log");
  ScopedCapture capture(Level::Trace);
  // With no file deleted, the summary must still appear and give 0 deletions and 2 failures.
  clean_old_logs(7, dir(), at(8, 10, 0, 0), [](const std::string&) { return std::error_code(EBUSY, std::system_category()); });
  std::vector<std::string> messages = capture.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages.back(), "日志清理完成: 成功删除 0 个超过 7 天的日志文件，2 个文件删除失败");
}

TEST_F(CleanOldLogs, NothingDueIsSilentAtWarn) {
  touch("2024-05-07.log");
  {
    // The block ends this capture before the one at Warn begins, so the same run is seen once with
    // its Debug line and once without.
    ScopedCapture capture(Level::Trace);
    clean_old_logs(7, dir(), at(8, 10, 0, 0), unlink_path);
    ASSERT_EQ(capture.appender().lines().size(), 1u);
    EXPECT_EQ(capture.appender().lines()[0].level, Level::Debug);
    EXPECT_EQ(capture.messages()[0], "日志清理: 没有找到需要删除的过期日志文件（超过 7 天）");
  }
  ScopedCapture warn(Level::Warn);
  clean_old_logs(7, dir(), at(8, 10, 0, 0), unlink_path);
  EXPECT_TRUE(warn.messages().empty());
  EXPECT_TRUE(present("2024-05-07.log"));
}

TEST_F(CleanOldLogs, MissingOrUnlistableFolder) {
  ScopedCapture capture(Level::Trace);
  clean_old_logs(7, path_of("missing"), at(8, 10, 0, 0), unlink_path);
  EXPECT_TRUE(capture.messages().empty());

  // The capture is still the one from the missing folder, so the single line expected below also
  // shows that a missing folder logs nothing.
  touch("not-a-folder");
  clean_old_logs(7, path_of("not-a-folder"), at(8, 10, 0, 0), unlink_path);
  ASSERT_EQ(capture.appender().lines().size(), 1u);
  EXPECT_EQ(capture.appender().lines()[0].level, Level::Error);
  EXPECT_EQ(capture.messages()[0], "读取日志目录失败 " + path_of("not-a-folder") + ": Not a directory (os error 20)");
}

TEST_F(CleanOldLogs, DayCountsTooLargeDeleteNothing) {
  touch("2024-04-01.log");
  touch("1000-01-01.log");
  // None of these can become a cut-off by plain arithmetic: the minimum has no positive
  // counterpart, and 2^50 days is about 9.7e19 seconds, beyond the 9.2e18 that 64 signed bits
  // hold. The call must then delete nothing, even a file from the year 1000.
  for (std::int64_t days : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                            std::int64_t{1} << 50})
    clean_old_logs(days, dir(), at(8, 10, 0, 0), unlink_path);
  EXPECT_TRUE(present("2024-04-01.log"));
  EXPECT_TRUE(present("1000-01-01.log"));
  // A negative count moves the cut-off into the future.
  clean_old_logs(-1, dir(), at(8, 10, 0, 0), unlink_path);
  EXPECT_FALSE(present("2024-04-01.log"));
}

TEST_F(CleanOldLogs, ProgramLogFolder) {
  const char* saved = ::getenv("LOCALAPPDATA");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string old = saved ? saved : "";
  ::setenv("LOCALAPPDATA", dir().c_str(), 1);
  const std::string logs = log_dir_of(dir() + "/com.trovia");
  std::filesystem::create_directories(logs);
  std::ofstream(logs + "/2000-01-01.log") << "x";
  // Has to come after setenv, since the path is built from LOCALAPPDATA. It carries the real date,
  // so the file is too young to be deleted.
  const std::string today = current_log_path();
  std::ofstream(today) << "x";

  clean_old_logs(7);
  EXPECT_FALSE(std::filesystem::exists(logs + "/2000-01-01.log"));
  EXPECT_TRUE(std::filesystem::exists(today));
  // A variable that was not set before is removed again, not left behind as an empty one.
  if (saved)
    ::setenv("LOCALAPPDATA", old.c_str(), 1);
  else
    ::unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace trovia::utils
