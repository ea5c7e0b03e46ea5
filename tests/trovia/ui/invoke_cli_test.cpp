// `trovia --invoke` as a script sees it: the built program, run in a fresh
// application-data folder, with its standard output and error captured apart.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "src/ui/headless_app.h"
#include "src/ui/invoke_cli.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace trovia::ui {
namespace {

using tessera::testing::read_file;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs `trovia --invoke <args>` with XDG_DATA_HOME inside `home`.
Outcome run_invoke(const tessera::testing::TempDir& home, std::vector<std::string> args) {
  const std::string out_path = home.sub("stdout");
  const std::string err_path = home.sub("stderr");
  const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  args.insert(args.begin(), "--invoke");
  const pid_t pid =
      tessera::testing::spawn_program(TROVIA_APP, args, {"XDG_DATA_HOME=" + home.sub("data")}, out_fd, err_fd);
  ::close(out_fd);
  ::close(err_fd);
  const int status = tessera::testing::wait_exit_status(pid);
  return Outcome{status, read_file(out_path), read_file(err_path)};
}

// The text of every log file the runs in `home` wrote.
std::string logs_of(const tessera::testing::TempDir& home) {
  std::string text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.sub("data"))) {
    if (entry.path().extension() == ".log") text += read_file(entry.path());
  }
  return text;
}

TEST(InvokeCli, StandardOutputHoldsTheReplyAlone) {
  // Each start writes its start-up records, one of them at a level the console shows.
  constexpr std::string_view kStartRecord = "当前运行模式";
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* out;
  };
  const Row rows[] = {
      {{"change_theme", R"({"theme":4})"}, 0, "null\n"},
      {{"get_theme"}, 0, "4\n"},
      {{"get_them"}, 2, ""},
  };
  tessera::testing::TempDir home("trovia-invoke");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front());
    const Outcome run = run_invoke(home, row.args);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(run.out, row.out);
    EXPECT_NE(run.err.find(kStartRecord), std::string::npos) << run.err;
  }
  EXPECT_NE(logs_of(home).find(kStartRecord), std::string::npos);
}

TEST(InvokeCli, WithoutANameOrWithAnExtraArgumentItGivesItsUsage) {
  tessera::testing::TempDir home("trovia-invoke");
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"get_theme", "{}", "extra"}}) {
    const Outcome run = run_invoke(home, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kInvokeUsage);
  }
  // It did not start the program: nothing was logged.
  EXPECT_FALSE(std::filesystem::exists(home.sub("data")));
}

TEST(InvokeCli, KnowsItsVersionButHasNoWindow) {
  tessera::testing::TempDir home("trovia-invoke");
  const Outcome version = run_invoke(home, {"get_app_version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_TRUE(std::regex_match(version.out, std::regex(R"("\d+\.\d+\.\d+[-+.\w]*"\n)"))) << version.out;
  for (const char* command : {"show_main_window", "is_window_visible"}) {
    const Outcome run = run_invoke(home, {command});
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(kNeedsWindowText), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace trovia::ui
