/*
 * Runs the log commands against a temporary data folder: passing front-end lines to the log,
 * naming the current log file, and zipping that file for upload. The upload tests talk to a real
 * HTTP server, either a Python child process or an in-process loopback server, and compare the
 * command's reply with what the server recorded. A fixed clock decides which log file counts as
 * today's, so a test writes the log under that date before it uploads. Plain table tests call the
 * helpers for file names, URLs and reply texts directly, without the fixture.
 */
#include "src/ui/log_commands.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "src/platform/environment.h"
#include "src/ui/http_form.h"
#include "tessera/json/reader.h"
#include "tessera/json/writer.h"
#include "tessera/log/log.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/http_server.h"
#include "tests/support/test_data.h"
#include "tests/trovia/ui/command_fixture.h"

namespace trovia::ui {
namespace {

namespace json = tessera::json;
using tessera::log::Level;
using tessera::testing::read_file;
using tessera::testing::write_file;

// 2026-03-05 04:00:00 where the user is (UTC+8): 2026-03-04 20:00:00 in UTC.
utils::FixedClock user_clock() { return utils::FixedClock::at(2026, 3, 5, 4, 0, 0, 0, std::chrono::hours(8)); }

class LogCommands : public testing::CommandFixture {
 protected:
  // The environment keeps a bare pointer, so the clock is a member of the fixture and not a
  // temporary.
  LogCommands() { env_.clock = &clock_; }

  // The name uses the clock's local date. In UTC it is still 4 March, so code that took the UTC
  // date would look for another file.
  std::string log_path() const { return dir_.sub("data/log/2026-03-05.log"); }
  void write_log(std::string_view text) {
    std::filesystem::create_directories(dir_.sub("data/log"));
    write_file(log_path(), text);
  }
  // With the error code passed in, a missing folder yields an empty list instead of an exception.
  // An empty result therefore means either no folder or no files in it.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_.sub("data/temp_logs"), ec))
      names.push_back(e.path().filename().string());
    return names;
  }

  utils::FixedClock clock_ = user_clock();
};

TEST_F(LogCommands, FrontendLinesKeepTheirMessageAtTheirLevel) {
  // Case is ignored for the names that are known, and an unknown one falls back to Info: "Warning"
  // is not "warn", and "trace" does not become Trace.
  const std::pair<const char*, Level> rows[] = {
      {"error", Level::Error}, {"ERROR", Level::Error}, {"WARN", Level::Warn},    {"warn", Level::Warn},
      {"Debug", Level::Debug}, {"info", Level::Info},   {"Warning", Level::Info}, {"trace", Level::Info},
      {"", Level::Info},
  };
  for (const auto& [level, expected] : rows) {
    // Each row gets its own capture, so the count of one line below covers this row alone.
    tessera::log::ScopedCapture capture(Level::Trace);
    // The doubled braces come out of fmt as {}, and \n in the raw string is a JSON escape that
    // parses to a newline. The percent sign and braces would be altered or fail if the message
    // were used as a format string.
    EXPECT_EQ(ok("log_from_frontend", fmt::format(R"({{"level":"{}","message":"50% {{}} done\n"}})", level)), "null");
    const auto lines = capture.appender().lines();
    ASSERT_EQ(lines.size(), 1u) << level;
    EXPECT_EQ(lines[0].level, expected) << level;
    EXPECT_EQ(lines[0].target, "frontend");
    EXPECT_EQ(lines[0].message, "50% {} done\n");
  }
  // Below the configured level nothing is written.
  tessera::log::ScopedCapture warn_only(Level::Warn);
  // The command still succeeds; only the line is dropped.
  ok("log_from_frontend", R"({"level":"debug","message":"x"})");
  EXPECT_TRUE(warn_only.messages().empty());
  // The message key is required, so leaving it out is an error reply.
  EXPECT_FALSE(call("log_from_frontend", R"({"level":"info"})").has_value());
}

// No log is written here, so the path is built from the clock and not found by listing the folder.
TEST_F(LogCommands, CurrentLogFileIsNamedByTheLocalDateAndNeedNotExist) {
  EXPECT_EQ(ok("get_current_log_file"), fmt::format(R"("{}")", log_path()));
}

TEST(LogUserName, CharactersNoFileNameMayHoldBecomeUnderscores) {
  // One character gives one underscore, however many bytes it has: the seven characters \*?"<>|
  // give seven, and the two-byte U+0085 gives one. Letters outside ASCII stay, and so do dots,
  // which the zip's date and extension follow.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"ann", "ann"},
      {"a/b:c", "a_b_c"},
      {R"(\*?"<>|)", "_______"},
      {"tab\there\nnul\x7f", "tab_here_nul_"},
      {"nel\u0085end", "nel_end"},  // a control character of two bytes
      {"名字 é", "名字 é"},
      {"..", ".."},
      {"", ""},
  };
  for (const auto& [user, safe] : rows) EXPECT_EQ(file_name_safe_user(user), safe) << user;
}

// The test's log server (upload_server.py), which stops by itself.
class UploadServer {
 public:
  // The child gets the pipe's write end and prints its port as the first line. If the pipe cannot
  // be made, pid_ stays -1 and port_ stays 0, so a test must check running() before it uses the
  // server.
  UploadServer(std::string_view mode, std::string report) : report_(std::move(report)) {
    int out[2];
    if (::pipe(out) != 0) return;
    // The system's interpreter first: a version manager's shim in PATH may take
    // seconds to start one.
    std::optional<std::string> python = platform::find_program("/usr/bin/python3", platform::process_environment());
    if (!python) python = platform::find_program("python3", platform::process_environment());
    pid_ = tessera::testing::spawn_program(python.value_or("python3"),
                                           {UPLOAD_SERVER, std::string(mode), report_}, {}, out[1]);
    ::close(out[1]);
    // Reading blocks until the newline, which also waits until the server has its port. The parent
    // has closed its own write end first; otherwise a child that died without printing would never
    // bring end of file and this loop would hang.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // Text without a number gives 0, which running() reports as not started.
    port_ = std::atoi(line.c_str());
  }
  ~UploadServer() {
    // The check matters because kill() with -1 would signal every process this user may signal.
    // Waiting afterwards reaps the child, so none is left as a zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      tessera::testing::wait_exit_status(pid_);
    }
  }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }
  bool running() const { return port_ > 0; }
  // The server's account of the last request it accepted.
  json::Value report() const {
    // A report that is not valid JSON becomes a default Value, so a test that goes on to look up
    // keys finds none.
    auto v = json::parse(read_file(report_));
    return v ? std::move(*v) : json::Value();
  }

 private:
  std::string report_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The names keep the order of the report, which lets the tests compare the order of the form parts
// too. Without a "parts" key the list is empty.
std::vector<std::string> part_names(const json::Value& report) {
  std::vector<std::string> names;
  if (const json::Value* parts = report.find("parts")) {
    for (const json::Value& p : parts->items()) names.push_back(p.find("name")->str());
  }
  return names;
}

// The result carries its own quotes, so it goes into a bare {} of a format string and not between
// quotes.
std::string arg_text(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

TEST_F(LogCommands, UploadSendsTheFormAndTheZippedLog) {
  UploadServer server("ok", dir_.sub("report.json"));
  ASSERT_TRUE(server.running());
  const std::string log_text = "2026-03-05T04:00:00 INFO first line\n名字 second line\n";
  write_log(log_text);
  // The zip's time is UTC whatever zone the process runs in.
  const char* zone = std::getenv("TZ");
  // The text is copied because setenv may invalidate what getenv returned. In the POSIX notation
  // the sign is reversed, so XYZ-5 is UTC+5: a zip stamped in process time would say 01:00 on 5
  // March instead of 20:00 on 4 March.
  const std::string saved_zone = zone != nullptr ? zone : "";
  ::setenv("TZ", "XYZ-5", 1);
  ::tzset();
  CommandReply reply = call("upload_logs", fmt::format(R"({{"username":"ann/x:y","email":"a@b.c","serverUrl":"{}"}})",
                                                       server.base()));
  // The zone is restored before the first ASSERT after the call, because a failing ASSERT leaves
  // the test at once and later tests would run in the changed zone.
  zone != nullptr ? ::setenv("TZ", saved_zone.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
  ASSERT_EQ(reply, CommandReply(R"("日志上传成功")"));

  const json::Value report = server.report();
  EXPECT_EQ(report.find("path")->str(), "/logs/upload");
  EXPECT_EQ(part_names(report), (std::vector<std::string>{"username", "appVersion", "platform", "email", "logFile"}));
  const auto& parts = report.find("parts")->items();
  // The form carries the user name as given; only the zip's file name below has the slash and
  // colon replaced.
  EXPECT_EQ(parts[0].find("value")->str(), "ann/x:y");
  EXPECT_EQ(parts[1].find("value")->str(), "1.4.2-rc.1");
  EXPECT_EQ(parts[2].find("value")->str(), "linux");
  EXPECT_EQ(parts[3].find("value")->str(), "a@b.c");
  EXPECT_EQ(parts[4].find("filename")->str(), "ann_x_y_2026-03-05.zip");
  EXPECT_EQ(parts[4].find("content_type")->str(), "application/zip");

  const auto& entries = report.find("entries")->items();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].find("name")->str(), "2026-03-05.log");
  EXPECT_EQ(entries[0].find("mode")->str(), "0o755");
  // The fixed clock's 04:00 at UTC+8 is 20:00 UTC on the day before.
  EXPECT_EQ(json::to_string(*entries[0].find("date_time")), "[2026,3,4,20,0,0]");
  EXPECT_EQ(entries[0].find("compress_type")->as_u64(), 8u);  // Deflate
  EXPECT_EQ(entries[0].find("content")->str(), log_text);
  // Sent, so the zip is gone.
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(LogCommands, UploadPartsAndUrlFollowTheArguments) {
  UploadServer server("ok", dir_.sub("report.json"));
  ASSERT_TRUE(server.running());
  write_log("line\n");
  {
    // The block ends the write guard before the first command needs the settings.
    auto w = settings_.write();
    w->ext[std::string(kDefaultUploadServerKey)] = server.base();
  }
  struct Row {
    std::string args;
    std::vector<std::string> parts;
    const char* path;
  };
  const std::vector<std::string> without_email{"username", "appVersion", "platform", "logFile"};
  const std::vector<std::string> with_email{"username", "appVersion", "platform", "email", "logFile"};
  // A missing or null email leaves the part out, while an empty string sends an empty part. The
  // path is appended to the base as it stands, so a base ending in a slash gives two slashes.
  const Row rows[] = {
      {R"({"username":"bo"})", without_email, "/logs/upload"},
      {R"({"username":"bo","email":null,"serverUrl":null})", without_email, "/logs/upload"},
      {R"({"username":"bo","email":""})", with_email, "/logs/upload"},
      {fmt::format(R"({{"username":"bo","serverUrl":{}}})", arg_text(server.base() + "/")), without_email,
       "//logs/upload"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    // Without this, the report of the previous row could pass for this one's.
    std::filesystem::remove(dir_.sub("report.json"));
    ASSERT_EQ(call("upload_logs", row.args), CommandReply(R"("日志上传成功")"));
    const json::Value report = server.report();
    EXPECT_EQ(part_names(report), row.parts);
    EXPECT_EQ(report.find("path")->str(), row.path);
    // Five parts mean that the email was sent, at index 3, and the row that does so gives an empty
    // one.
    if (row.parts.size() == 5) {
      EXPECT_EQ(report.find("parts")->items()[3].find("value")->str(), "");
    }
  }
}

TEST_F(LogCommands, ZipOfAYearTheDosFieldsCannotHoldIsDated1980) {
  UploadServer server("ok", dir_.sub("report.json"));
  ASSERT_TRUE(server.running());
  // DOS dates hold the year as seven bits counted from 1980, so 2107 is the last. 2200 would need
  // 220, and the zip falls back to the first moment of 1980 rather than a wrapped year.
  utils::FixedClock future = utils::FixedClock::at(2200, 1, 2, 3, 4, 5, 0, std::chrono::hours(0));
  env_.clock = &future;
  std::filesystem::create_directories(dir_.sub("data/log"));
  // write_log() always uses the 2026 name, so the file for the replaced clock is written by hand.
  write_file(dir_.sub("data/log/2200-01-02.log"), "late\n");
  ASSERT_EQ(call("upload_logs", fmt::format(R"({{"username":"c","serverUrl":"{}"}})", server.base())),
            CommandReply(R"("日志上传成功")"));
  const json::Value report = server.report();
  const auto& entries = report.find("entries")->items();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(json::to_string(*entries[0].find("date_time")), "[1980,1,1,0,0,0]");
}

// A port on which nothing listens: bound, then closed.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port makes the kernel pick a free one at bind, and getsockname then reads which it
  // was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(LogCommands, UploadFailuresAreRepliedAndTheZipStaysUntilAResponse) {
  write_log("line\n");
  const std::string zip = "u_2026-03-05.zip";
  auto upload = [&](const std::string& base) {
    return call("upload_logs", fmt::format(R"({{"username":"u","serverUrl":{}}})", arg_text(base)));
  };
  {
    UploadServer failing("error", dir_.sub("report.json"));
    ASSERT_TRUE(failing.running());
    // The body is decoded by the charset its Content-Type names (GBK here).
    EXPECT_EQ(upload(failing.base()), reply_error("上传失败 (500 Internal Server Error): 磁盘已满"));
    // A response of any status removes the zip, even a 500. The two cases below get no response
    // and keep it.
    EXPECT_TRUE(temp_files().empty());
  }
  {
    UploadServer slow("slow", dir_.sub("report.json"));
    ASSERT_TRUE(slow.running());
    // The limit covers the whole request, so a server that is merely slow ends in a timeout.
    env_.upload_limits.total = std::chrono::milliseconds(300);
    CommandReply r = upload(slow.base());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(R"("上传请求失败: )")) << r.error();
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
    EXPECT_EQ(temp_files(), std::vector<std::string>{zip});
  }
  CommandReply refused = upload(fmt::format("http://127.0.0.1:{}", closed_port()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with(R"("上传请求失败: )")) << refused.error();
  // Still one file: the same user and date give the same zip name, so the second failed upload
  // does not add another.
  EXPECT_EQ(temp_files(), std::vector<std::string>{zip});
}

// A hostile log server announces a 64 MiB error body and sends it: the reply
// holds the body's first 4 KiB (a GBK character cut at the limit left out),
// and the upload stops reading there.
TEST_F(LogCommands, UploadReadsABoundedReplyOfAHostileServer) {
  write_log("line\n");
  tessera::testing::LoopbackHttpServer server;
  const std::string pattern = "\xB4\xC5\xC5\xCC\xD2\xD1\xC2\xFA" "x";  // 磁盘已满x in GBK: 9 bytes
  // 64 << 20 is 67,108,864 bytes, so the quarter allowed below is 16 MiB.
  constexpr std::uint64_t kAnnounced = std::uint64_t{64} << 20;
  server.route_streamed("/logs/upload", 500, "text/plain; charset=GBK", pattern, kAnnounced);
  std::string body;
  // With a limit of 4096 bytes, 4096 / 9 gives 455 whole patterns, or 4095 bytes. The one byte
  // left is the first half of 磁 and is dropped, so only whole patterns are expected before the
  // ellipsis.
  for (std::size_t i = 0; i < kMaxReplyBytes / pattern.size(); ++i) body += "磁盘已满x";
  EXPECT_EQ(call("upload_logs", fmt::format(R"({{"username":"u","serverUrl":{}}})", arg_text(server.url("")))),
            reply_error("上传失败 (500 Internal Server Error): " + body + "…"));
  // What the kernel's socket buffers took, but far from the whole body.
  EXPECT_LT(server.body_bytes_sent(), kAnnounced / 4);
  EXPECT_TRUE(temp_files().empty()) << "a response came: the zip is gone";
}

TEST_F(LogCommands, UploadRefusesBeforeReadingAnything) {
  // With the data folder gone, the missing log is reported even though the server URL is
  // acceptable. write_log() creates the folder again for the cases after it.
  std::filesystem::remove_all(dir_.sub("data"));
  // No log file of today.
  EXPECT_EQ(call("upload_logs", R"({"username":"u","serverUrl":"https://logs.example.org"})"),
            reply_error(kNoLogFileText));
  write_log("line\n");
  // Neither an argument nor the setting names a server.
  EXPECT_EQ(call("upload_logs", R"({"username":"u"})"), reply_error(kNoUploadServerText));
  for (const char* base : {"ftp://127.0.0.1:21", "http://logs.example.org", "http://127.0.0.1@logs.example.org"}) {
    CommandReply r = call("upload_logs", fmt::format(R"({{"username":"u","serverUrl":"{}"}})", base));
    ASSERT_FALSE(r.has_value()) << base;
    EXPECT_TRUE(r.error().starts_with(R"("上传地址不被接受)")) << r.error();
  }
  // No refusal so far has created the folder for zips, so the URL is checked before the log is
  // packed.
  EXPECT_FALSE(std::filesystem::exists(dir_.sub("data/temp_logs")));
  // The keys and their types, before anything else.
  for (const char* args : {"{}", R"({"username":1})", R"({"username":"u","email":2})", R"({"username":"u","serverUrl":[]})"}) {
    CommandReply r = call("upload_logs", args);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("invalid args"), std::string::npos) << args << " " << r.error();
  }
}

TEST(UploadUrl, OnlyHttpsOrThisMachine) {
  const std::pair<const char*, bool> rows[] = {
      {"https://logs.example.org/logs/upload", true},
      {"HTTPS://logs.example.org:8443//logs/upload", true},
      {"http://127.0.0.1:8080/logs/upload", true},
      {"http://127.200.0.9/logs/upload", true},
      {"http://localhost:9/logs/upload", true},
      {"http://[::1]:9/logs/upload", true},
      {"http://logs.example.org/logs/upload", false},
      {"http://127.0.0.1.example.org/logs/upload", false},
      {"http://127.0.0.1@example.org/logs/upload", false},
      {"http://localhost.example.org/logs/upload", false},
      {"http://10.0.0.1/logs/upload", false},
      {"ftp://127.0.0.1/logs/upload", false},
      {"file:///etc/passwd/logs/upload", false},
      {"/logs/upload", false},
      {"", false},
  };
  // The function returns a value when it refuses, so an empty result means allowed.
  for (const auto& [url, allowed] : rows) EXPECT_EQ(!refuse_upload_url(url).has_value(), allowed) << url;
}

TEST(UploadReply, StatusAndBodyTexts) {
  // A status without a known name keeps its number and gets a placeholder text.
  const std::pair<long, const char*> statuses[] = {
      {200, "200 OK"}, {404, "404 Not Found"}, {500, "500 Internal Server Error"}, {599, "599 <unknown status code>"}};
  for (const auto& [status, text] : statuses) EXPECT_EQ(http_status_text(status), text);

  struct Row {
    std::string_view body;
    std::string_view content_type;
    std::string_view text;
    // Rows that leave this out describe a body that was received to its end.
    bool complete = true;
  };
  // No charset or an unknown one means UTF-8, with U+FFFD for bytes that do not fit. In a cut body
  // "\xe7\xa3" is the start of a three-byte character and vanishes, but \xff can start no
  // character, so it is replaced even there.
  const Row rows[] = {
      {"plain", "", "plain"},
      {"bad \xff byte", "text/plain", "bad \uFFFD byte"},
      {"\xb4\xc5\xc5\xcc", "text/plain; charset=GBK", "磁盘"},
      {"\xb4\xc5\xc5\xcc", "text/plain;charset=\"gbk\"", "磁盘"},
      {"caf\xe9", "text/html; Charset=ISO-8859-1", "café"},
      {"caf\xe9", "text/plain; charset=no-such-charset", "caf\uFFFD"},
      // A body cut short loses the character its end cuts in two, and only that.
      {"\xb4\xc5\xc5", "text/plain; charset=GBK", "磁", false},
      {"\xb4\xc5\xc5", "text/plain; charset=GBK", "磁\uFFFD"},
      {"ab\xe7\xa3", "", "ab", false},
      {"ab\xe7\xa3", "", "ab\uFFFD"},
      {"ab\xff", "", "ab\uFFFD", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(decode_body_text(row.body, row.content_type, row.complete), row.text) << row.content_type;
  }
}

}  // namespace
}  // namespace trovia::ui
