/*
 * Checks how a path becomes the folder to open and how that folder reaches the file manager or the
 * terminal. The launcher is passed in by each test and the terminal lookup also takes its
 * environment as an argument, so requests can be recorded in call order and compared with folders
 * and scripts made in a temporary folder. Two tests go through the system launcher instead: one
 * runs a script as the terminal, the other provokes a real start failure.
 */
#include "src/utils/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "src/platform/environment.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace trovia::utils {
namespace {

using platform::LaunchError;
using platform::LaunchRequest;

// Starts nothing: it copies each request and notes which entry point was used. start_detached
// succeeds unconditionally and run_and_wait answers with exit_status, so an error seen by a test
// comes from a nonzero status or from before the launcher was reached.
class RecordingLauncher : public platform::ProcessLauncher {
 public:
  struct Call {
    LaunchRequest request;
    bool waited;
  };
  std::expected<int, LaunchError> run_and_wait(const LaunchRequest& request) override {
    calls.push_back({request, true});
    return exit_status;
  }
  std::expected<void, LaunchError> start_detached(const LaunchRequest& request) override {
    calls.push_back({request, false});
    return {};
  }
  std::vector<Call> calls;
  int exit_status = 0;  // what every waited-for program ends with
};

void write_script(const std::string& path, const std::string& body) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement.
  // Linux refuses to execute a file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

// An existing folder is its own target; other paths give their parent, whether or not it exists. A
// trailing slash does not count as a level, so "/no/such/" gives "/no". A name without a separator
// has no folder, while "docs/a.txt" is resolved against the current folder.
TEST(LaunchTarget, FolderOfAPath) {
  tessera::testing::TempDir dir;
  std::filesystem::create_directory(dir.sub("data"));
  std::ofstream(dir.sub("data/report.pdf")) << "x";
  const std::string cwd = std::filesystem::current_path().string();
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {dir.sub("data"), dir.sub("data")},
      {dir.sub("data/report.pdf"), dir.sub("data")},
      {dir.sub("data/missing.pdf"), dir.sub("data")},
      {"/no/such/x.pdf", "/no/such"},
      {"/no/such/", "/no"},
      {"/no//such", "/no"},
      {"/x", "/"},
      {"/no/such\\x.pdf", "/no"},  // a backslash belongs to the name here
      {"C:/data/report.pdf", cwd + "/C:/data"},  // a relative name on this system
      {"docs/a.txt", cwd + "/docs"},
      {"", std::nullopt},
      {"bare", std::nullopt},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(launch_target_folder(path), folder) << path;
}

TEST(Launchers, ExplorerAndTerminalSpecs) {
  tessera::testing::TempDir dir;
  std::filesystem::create_directories(dir.sub("bin"));
  std::filesystem::create_directories(dir.sub("data dir"));
  write_script(dir.sub("bin/x-terminal-emulator"), "exit 0\n");
  write_script(dir.sub("bin/my-term"), "exit 0\n");
  // Written without an execute bit, so the two scripts above are the only runnable programs in
  // this PATH.
  std::ofstream(dir.sub("bin/xterm")) << "not executable";
  platform::MapEnvironment env({{"PATH", dir.sub("bin")}});

  RecordingLauncher launcher;
  ASSERT_TRUE(open_in_explorer(dir.sub("data dir/report.pdf"), launcher).has_value());
  ASSERT_TRUE(open_in_terminal(dir.sub("data dir/report.pdf"), launcher, env).has_value());
  // Set only after the first terminal call: that call shows the default choice, the next one shows
  // TERMINAL winning while x-terminal-emulator is still in PATH.
  env.set("TERMINAL", "my-term");
  ASSERT_TRUE(open_in_terminal(dir.sub("data dir"), launcher, env).has_value());

  // Fatal on mismatch, because the checks below index calls 0 to 2.
  ASSERT_EQ(launcher.calls.size(), 3u);
  EXPECT_EQ(launcher.calls[0].request.program, "xdg-open");
  // The space stays inside one argument, with no quoting added.
  EXPECT_EQ(launcher.calls[0].request.args, std::vector<std::string>{dir.sub("data dir")});
  EXPECT_TRUE(launcher.calls[0].waited);
  // The folder is the terminal's working folder and appears in no argument.
  EXPECT_EQ(launcher.calls[1].request.program, dir.sub("bin/x-terminal-emulator"));
  EXPECT_TRUE(launcher.calls[1].request.args.empty());
  EXPECT_EQ(launcher.calls[1].request.working_dir, dir.sub("data dir"));
  EXPECT_FALSE(launcher.calls[1].waited);
  EXPECT_EQ(launcher.calls[2].request.program, dir.sub("bin/my-term"));

  // No terminal at all, and no folder at all.
  platform::MapEnvironment empty({{"PATH", dir.sub("nothing")}});
  // The PATH folder was never created, so the lookup finds no terminal and reports it in the words
  // of a failed start.
  auto none = open_in_terminal(dir.sub("data dir"), launcher, empty);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "failed to execute process: No such file or directory (os error 2)");
  EXPECT_FALSE(open_in_explorer("", launcher).has_value());
  EXPECT_FALSE(open_in_terminal("", launcher, env).has_value());
  // Still three: the failed calls above never reached the launcher.
  EXPECT_EQ(launcher.calls.size(), 3u);
}

TEST(Launchers, TerminalFolderNeverReachesAShell) {
  tessera::testing::TempDir dir;
  std::filesystem::create_directories(dir.sub("bin"));
  const std::string record = dir.sub("record");
  // A terminal that writes down where it runs and how many arguments it got.
  write_script(dir.sub("bin/x-terminal-emulator"), "pwd > \"" + record + ".tmp\"\necho $# >> \"" + record +
                                                       ".tmp\"\nmv \"" + record + ".tmp\" \"" + record + "\"\n");
  // If this name were pasted into a shell command, its separators and substitutions would run
  // touch and leave files such as y, w or v behind.
  const std::string hostile = dir.sub("x;touch y&z $(touch w)`touch v`");
  std::filesystem::create_directories(hostile);
  platform::MapEnvironment env({{"PATH", dir.sub("bin")}});

  auto opened = open_in_terminal(hostile + "/file.txt", platform::system_launcher(), env);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  // The terminal is started detached, so the test has to poll. The script renames its finished
  // .tmp file to this name, so once it exists both lines can be read.
  EXPECT_TRUE(tessera::testing::eventually([&] { return std::filesystem::exists(record); }));
  std::ifstream in(record);
  std::string where, count;
  std::getline(in, where);
  std::getline(in, count);
  EXPECT_EQ(where, hostile);
  EXPECT_EQ(count, "0");
  // touch with a relative name writes to the shell's working folder, so the temporary folder, the
  // opened folder and the test's own folder are all searched.
  for (const char* name : {"y", "w", "v", "z"}) {
    EXPECT_FALSE(std::filesystem::exists(dir.sub(name))) << name;
    EXPECT_FALSE(std::filesystem::exists(hostile + "/" + name)) << name;
    EXPECT_FALSE(std::filesystem::exists(name)) << name;
  }
}

TEST(Launchers, ExplorerFailureIsReported) {
  // A working launcher whose program does not exist.
  class MissingProgram : public platform::ProcessLauncher {
   public:
    std::expected<int, LaunchError> run_and_wait(const LaunchRequest& request) override {
      // Only the program name is changed in the copy, so the ENOENT comes from a real failed start
      // and must pass through open_in_explorer unchanged.
      LaunchRequest missing = request;
      missing.program = "/nonexistent/xdg-open";
      return platform::system_launcher().run_and_wait(missing);
    }
    std::expected<void, LaunchError> start_detached(const LaunchRequest&) override { return {}; }
  } launcher;
  auto result = open_in_explorer("/tmp", launcher);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ENOENT);
}

TEST(Launchers, FileManagerExitStatusIsItsOutcome) {
  // xdg-open ends with 3 when no tool for folders is installed, 4 when the tool failed.
  tessera::testing::TempDir dir;
  RecordingLauncher launcher;
  // The program did start in these cases; a nonzero status alone turns the call into an error, and
  // status 3 gives "xdg-open exited with status 3".
  for (int status : {3, 4}) {
    launcher.exit_status = status;
    auto opened = open_in_explorer(dir.path().string(), launcher);
    ASSERT_FALSE(opened.has_value()) << status;
    EXPECT_EQ(opened.error().message(), fmt::format("xdg-open exited with status {}", status));
  }
  launcher.exit_status = 0;
  EXPECT_TRUE(open_in_explorer(dir.path().string(), launcher).has_value());
}

}  // namespace
}  // namespace trovia::utils
