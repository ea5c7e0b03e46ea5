/*
 * Checks logging from a single line up to the installed configuration: timestamp and layout,
 * escaping of values, which records reach the console and the file, and how the day file is named
 * and opened. Most tests pass a FixedClock so that text can be compared exactly. The installed
 * configuration is shared by the whole process, so tests that install one use the LoggingTest
 * fixture, which replaces it with an empty one afterwards. Tests that open a FileAppender
 * themselves create the log folder first, whereas init_logging creates it on its own.
 */
#include "src/utils/logging.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/utils/log_appenders.h"
#include "tests/support/temp_dir.h"

namespace trovia::utils {
namespace {

// Counts how often it is formatted. The counter sits behind a pointer so that a const argument, or
// a copy of it, can still raise it.
struct CountingArg {
  int* formatted;
};

}  // namespace
}  // namespace trovia::utils

// A specialization of an fmt template cannot be declared inside trovia::utils, so the namespaces
// are closed above and opened again below. It also has to precede the first log call that takes a
// CountingArg.
template <>
struct fmt::formatter<trovia::utils::CountingArg> : fmt::formatter<std::string_view> {
  auto format(const trovia::utils::CountingArg& a, format_context& ctx) const {
    ++*a.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace trovia::utils {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using tessera::log::CaptureAppender;
using tessera::log::Level;
using tessera::log::Record;

// Binary mode keeps the \r\n endings as they are on disk. A file that cannot be opened gives an
// empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Leaves no configuration of a test behind for the next one.
class LoggingTest : public ::testing::Test {
 protected:
  // GoogleTest calls this even when an ASSERT has ended the test body early.
  void TearDown() override { tessera::log::install(tessera::log::Config{{}, Level::Off, {}}); }
};

TEST(LogLine, TimestampFraction) {
  struct Case {
    std::uint32_t nanos;
    int offset_minutes;
    std::string expected;
  };
  // The fraction has 0, 3, 6 or 9 digits, the shortest of these that loses nothing: 345'000'000
  // gives .345 and 1'000 gives .000001, while 100'000'000 gives .100 and not .1. Zero drops the
  // point too, and a zero offset is written +00:00.
  const Case cases[] = {
      {345'678'900, 8 * 60, "2024-05-01T09:30:12.345678900+08:00"},
      {0, 8 * 60, "2024-05-01T09:30:12+08:00"},
      {345'000'000, 8 * 60, "2024-05-01T09:30:12.345+08:00"},
      {345'678'000, 8 * 60, "2024-05-01T09:30:12.345678+08:00"},
      {1, 0, "2024-05-01T09:30:12.000000001+00:00"},
      {1'000, 0, "2024-05-01T09:30:12.000001+00:00"},
      {100'000'000, -(5 * 60 + 30), "2024-05-01T09:30:12.100-05:30"},
  };
  for (const Case& c : cases) {
    // The wall time is given in the offset's own zone, so each row shows 09:30:12 whatever its
    // offset is.
    FixedClock clock = FixedClock::at(2024, 5, 1, 9, 30, 12, c.nanos, minutes(c.offset_minutes));
    std::string out;
    append_timestamp(out, clock.to_local(clock.now()));
    EXPECT_EQ(out, c.expected);
  }
}

TEST(LogLine, Layout) {
  FixedClock clock = FixedClock::at(2024, 5, 1, 9, 30, 12, 345'678'900, hours(8));
  std::string out;
  append_log_line(out, Record{Level::Error, "trovia::utils", "x", clock.now()}, clock);
  EXPECT_EQ(out, "2024-05-01T09:30:12.345678900+08:00 - ERROR - trovia::utils - x\r\n");

  // The offset is applied across a day boundary.
  FixedClock utc = FixedClock::at(2024, 5, 1, 23, 0, 0, 0, hours(0));
  // The same instant seen from another zone: 23:00 UTC plus 2 hours is 01:00 on 2 May.
  FixedClock east(utc.now(), hours(2));
  out.clear();
  append_log_line(out, Record{Level::Warn, "tessera::core", "y", utc.now()}, east);
  EXPECT_EQ(out, "2024-05-02T01:00:00+02:00 - WARN - tessera::core - y\r\n");
}

// Values from outside (file names, the front end's messages) reach log lines;
// none may end its line or send a terminal escape sequence.
TEST(LogLine, ControlCharactersOfTheValuesAreEscaped) {
  FixedClock clock = FixedClock::at(2024, 5, 1, 9, 30, 12, 0, hours(0));
  struct Row {
    std::string_view message;
    std::string_view written;
  };
  const Row rows[] = {
      {"report\n2024-05-01T09:30:13+00:00 - ERROR - trovia - forged.docx",
       "report\\n2024-05-01T09:30:13+00:00 - ERROR - trovia - forged.docx"},
      {"a\r\tb", "a\\r\\tb"},
      {"\x1b[31mred\x1b[0m \x07\x7f", "\\u{1b}[31mred\\u{1b}[0m \\u{7}\\u{7f}"},
      {std::string_view("nul\0end", 7), "nul\\u{0}end"},
      {"csi \xC2\x9B" "2J nel \xC2\x85", "csi \\u{9b}2J nel \\u{85}"},
      {"C:\\Users\\文件 \xC2\xA0kept", "C:\\Users\\文件 \xC2\xA0kept"},
  };
  for (const Row& row : rows) {
    std::string out;
    append_log_line(out, Record{Level::Warn, "trovia::fs_watcher", row.message, clock.now()}, clock);
    EXPECT_EQ(out, fmt::format("2024-05-01T09:30:12+00:00 - WARN - trovia::fs_watcher - {}\r\n", row.written));
  }
}

TEST_F(LoggingTest, ANameCannotForgeALineOfTheDayFile) {
  tessera::testing::TempDir dir;
  FixedClock clock = FixedClock::at(2024, 5, 1, 9, 30, 12, 0, hours(0));
  const std::string day_file = day_file_path(dir.str(), clock);
  std::filesystem::create_directories(log_dir_of(dir.str()));
  auto file = FileAppender::open(day_file, clock);
  ASSERT_TRUE(file.has_value());
  // Goes through the real macro, configuration and file, so the escaping is checked where a file
  // name enters as a format argument.
  tessera::log::install(build_log_config(std::make_shared<CaptureAppender>(), *file));
  const std::string name = "/data/report\r\n2024-05-01T09:30:13+00:00 - ERROR - trovia::ui - forged.docx";
  LOG_WARN("trovia::idx_store::content_extraction", "DOCX 解析失败 {}: {}", name, "not a zip");
  // The appender is still open here, so the record has to be in the file by the time the log call
  // returns.
  const std::string text = read_all(day_file);
  // The one line feed is the record's own ending; the one inside the name must be gone.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("report\\r\\n2024-05-01T09:30:13+00:00 - ERROR - trovia::ui - forged.docx: not a zip\r\n"),
            std::string::npos)
      << text;
}

TEST_F(LoggingTest, RoutingOfTheConfiguration) {
  auto console = std::make_shared<CaptureAppender>();
  auto file = std::make_shared<CaptureAppender>();
  tessera::log::install(build_log_config(console, file));
  // The most verbose level that any target lets through. Info lies below it, so the LOG_INFO
  // further down must be dropped before its argument is formatted.
  EXPECT_EQ(tessera::log::max_level(), Level::Warn);

  LOG_WARN("tessera::indexer::segment_updater", "engine warn");
  LOG_ERROR("tessera::directory::mmap_directory", "engine error");
  LOG_ERROR("tessera::query", "other engine error");
  LOG_WARN("tessera::query", "other engine warn");
  LOG_WARN("trovia::utils", "program warn");
  int formatted = 0;
  LOG_INFO("trovia::utils", "{}", CountingArg{&formatted});
  // Targets under tessera need Error to pass, but the rule goes by whole segments: tesseract only
  // shares its first letters, so its warning passes.
  LOG_WARN("tesseract::x", "not an engine target");

  const std::vector<std::string> expected{"engine error", "other engine error", "program warn",
                                          "not an engine target"};
  // Both destinations get the same records in the same order; the two engine warnings and the Info
  // record are missing from each.
  EXPECT_EQ(console->messages(), expected);
  EXPECT_EQ(file->messages(), expected);
  EXPECT_EQ(formatted, 0);
}

TEST_F(LoggingTest, FileAppenderAppendsAndKeepsItsDay) {
  tessera::testing::TempDir dir;
  FixedClock clock = FixedClock::at(2024, 5, 1, 23, 59, 0, 0, hours(8));
  const std::string day_file = day_file_path(dir.str(), clock);
  EXPECT_EQ(day_file, dir.str() + "/log/2024-05-01.log");
  std::filesystem::create_directories(log_dir_of(dir.str()));

  {
    auto first = FileAppender::open(day_file, clock);
    ASSERT_TRUE(first.has_value());
    (*first)->append(Record{Level::Warn, "trovia::utils", "one", clock.now()});
  }
  // Opened a second time after the first appender is gone: the line "one" has to survive, so
  // opening must append and not truncate.
  auto file = FileAppender::open(day_file, clock);
  ASSERT_TRUE(file.has_value());
  auto console = std::make_shared<CaptureAppender>();
  tessera::log::install(build_log_config(console, *file));

  // Past midnight the running file stays, while today's name moves on.
  clock.set(clock.now() + minutes(2));
  EXPECT_EQ(day_file_path(dir.str(), clock), dir.str() + "/log/2024-05-02.log");
  LOG_ERROR("trovia::utils", "two {}", 2);

  std::string text = read_all(day_file);
  EXPECT_TRUE(text.starts_with("2024-05-01T23:59:00+08:00 - WARN - trovia::utils - one\r\n")) << text;
  // Only the end is compared, because a record made by the macro carries the real time and not
  // that of the fixed clock.
  EXPECT_TRUE(text.ends_with(" - ERROR - trovia::utils - two 2\r\n")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "/log/2024-05-02.log"));

  // A folder in place of the file cannot be opened.
  std::filesystem::create_directories(dir.sub("log/2024-06-01.log"));
  auto failed = FileAppender::open(dir.sub("log/2024-06-01.log"), clock);
  ASSERT_FALSE(failed.has_value());
  // The error keeps the errno of the failed open, so a caller can tell the causes apart.
  EXPECT_EQ(failed.error().value(), EISDIR);
}

// True when some descriptor of this process open on `path` lacks close-on-exec,
// and sets `found` when any is open on it.
bool inheritable_descriptor_on(const std::string& path, bool& found) {
  bool inheritable = false;
  std::error_code ec;
  // With the error_code overload a missing /proc gives an empty loop instead of an exception, and
  // `found` then stays as it was.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    auto target = std::filesystem::read_symlink(entry.path(), link_ec);
    // The link holds the path the kernel resolved, and the comparison is textual, so `path` has to
    // be absolute and free of symbolic links. Descriptors whose link cannot be read are skipped.
    if (link_ec || target != std::filesystem::path(path)) continue;
    found = true;
    int fd = std::stoi(entry.path().filename().string());
    if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) inheritable = true;
  }
  return inheritable;
}

TEST_F(LoggingTest, InitLoggingOnce) {
  tessera::testing::TempDir dir;
  FixedClock clock = FixedClock::at(2024, 5, 1, 9, 30, 12, 0, hours(8));

  // A file where the log folder should be: the day file cannot be opened.
  std::ofstream(dir.sub("blocked")) << "x";
  // The message has to name the day file and the cause, 20 being ENOTDIR. This failure must not
  // use up the one permitted start, as the next call has to succeed.
  auto blocked = init_logging(dir.sub("blocked"), clock);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().find(dir.sub("blocked/log/2024-05-01.log")), std::string::npos) << blocked.error();
  EXPECT_NE(blocked.error().find("os error 20"), std::string::npos) << blocked.error();

  // Neither folder level exists yet; init_logging has to create both and the log folder below
  // them.
  std::string app_dir = dir.sub("nested/app");
  auto started = init_logging(app_dir, clock);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(started->day_file, app_dir + "/log/2024-05-01.log");
  // Of the three start-up records only the Error one passes the Warn root.
  // The line carries the moment the record was made; the clock named the file.
  EXPECT_THAT(read_all(started->day_file),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?[-+][0-9]{2}:[0-9]{2}"
                                      " - ERROR - trovia::utils - 当前运行模式: 生产模式，日志级别: Error\r\n"));
  // Without `found` the check would also pass if the day file were not open at all.
  bool found = false;
  EXPECT_FALSE(inheritable_descriptor_on(started->day_file, found));
  EXPECT_TRUE(found);

  // A second start is refused, even with the same folder and clock.
  EXPECT_FALSE(init_logging(app_dir, clock).has_value());
}

TEST(LogPaths, CurrentLogPathFollowsTheApplicationFolder) {
  const char* saved = ::getenv("LOCALAPPDATA");
  std::string old = saved ? saved : "";
  ::setenv("LOCALAPPDATA", "/tmp/trovia-logs", 1);
  std::string path = current_log_path();
  EXPECT_TRUE(path.starts_with("/tmp/trovia-logs/com.trovia/log/")) << path;
  // The prefix checked above is 32 characters long, so these 10 are the date in the file name.
  EXPECT_TRUE(parse_date(std::string_view(path).substr(32, 10)).has_value()) << path;
  EXPECT_TRUE(path.ends_with(".log"));
  // Asking for the path must not create any folder.
  EXPECT_FALSE(std::filesystem::exists("/tmp/trovia-logs"));
  if (saved)
    ::setenv("LOCALAPPDATA", old.c_str(), 1);
  else
    ::unsetenv("LOCALAPPDATA");
}

TEST(LocalTime, ParseDate) {
  // The year needs four digits, month and day take one or two, and the day has to exist: 29
  // February passes for 2024 but not for 2023. Nothing may follow the date.
  const std::pair<std::string, bool> cases[] = {
      {"2024-05-01", true}, {"2024-5-1", true},    {"2024-02-29", true}, {"2023-02-29", false},
      {"2024-13-40", false}, {"2024-00-10", false}, {"old", false},       {"", false},
      {"2024-05-01x", false}, {"24-05-01", false},  {"2024-05", false},   {"2024-005-01", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parse_date(text).has_value(), ok) << text;
  auto d = parse_date("2024-05-01");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->year, 2024);
  EXPECT_EQ(d->month, 5);
  EXPECT_EQ(d->day, 1);
}

}  // namespace
}  // namespace trovia::utils
