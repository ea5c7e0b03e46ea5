/*
 * Runs real shell commands through the system launcher and looks programs up in a made-up PATH.
 * What a child saw is learned from a file it writes in a temporary folder, read back after
 * run_and_wait returns; the rest comes from the returned status or error. A program that ran
 * yields a status, one that could not start yields an error code.
 */
#include "src/platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "src/platform/environment.h"
#include "tests/support/temp_dir.h"

namespace trovia::platform {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Launcher, RunsWithArgumentsWorkingFolderAndStatus) {
  tessera::testing::TempDir dir;
  const std::string out = dir.sub("out");
  // With sh -c, the first argument after the script becomes $0 and the next $1, so $0 is the
  // output file. The space and semicolon in $1 must arrive as one argument, not as shell syntax.
  auto status = system_launcher().run_and_wait(
      {"/bin/sh", {"-c", "pwd > \"$0\"; echo \"$1\" >> \"$0\"; exit 3", out, "a b;c"}, dir.str()});
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(*status, 3);
  EXPECT_EQ(read_all(out), dir.str() + "\na b;c\n");

  // The shell kills itself, so there is no exit code; signal 9 is reported as 128 + 9 = 137.
  auto killed = system_launcher().run_and_wait({"/bin/sh", {"-c", "kill -9 $$"}, {}});
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(*killed, 128 + 9);
}

TEST(Launcher, StartFailures) {
  tessera::testing::TempDir dir;
  auto missing = system_launcher().run_and_wait({"/nonexistent/program", {}, {}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().message(), "failed to execute process: No such file or directory (os error 2)");

  // The program path is a usual one, so ENOENT here stands for the working folder.
  auto bad_folder = system_launcher().run_and_wait({"/bin/true", {}, dir.sub("missing")});
  ASSERT_FALSE(bad_folder.has_value());
  EXPECT_EQ(bad_folder.error().code, ENOENT);

  EXPECT_FALSE(system_launcher().start_detached({"", {}, {}}).has_value());
}

TEST(Launcher, ChildInheritsNoDescriptorOfOurs) {
  tessera::testing::TempDir dir;
  const std::string held = dir.sub("held");
  // The descriptor must stay open until the child has finished, or its absence from the child's
  // list would prove nothing.
  int fd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string out = dir.sub("fds");
  auto status = system_launcher().run_and_wait(
      {"/bin/sh", {"-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$0\"", out}, {}});
  ::close(fd);
  ASSERT_TRUE(status.has_value());
  std::string fds = read_all(out);
  EXPECT_EQ(fds.find(held), std::string::npos) << fds;
  EXPECT_NE(fds.find("/dev/null"), std::string::npos) << fds;  // standard input
}

TEST(FindProgram, SearchesPathForExecutableFiles) {
  tessera::testing::TempDir dir;
  std::filesystem::create_directories(dir.sub("a"));
  std::filesystem::create_directories(dir.sub("b/tool"));  // a folder, not a program
  std::filesystem::create_directories(dir.sub("c"));
  std::ofstream(dir.sub("a/tool")) << "plain file";
  std::ofstream(dir.sub("c/tool")) << "#!/bin/sh\n";
  ::chmod(dir.sub("c/tool").c_str(), 0755);

  // PATH begins with an empty entry and has another after a. The file in a lacks the execute bit
  // and b holds a folder, so the search must go on to c, whose trailing slash must not be doubled
  // in the result.
  MapEnvironment env({{"PATH", ":" + dir.sub("a") + "::" + dir.sub("b") + ":" + dir.sub("c") + "/"}});
  EXPECT_EQ(find_program("tool", env), dir.sub("c/tool"));
  EXPECT_EQ(find_program(dir.sub("c/tool"), env), dir.sub("c/tool"));
  // A name given as a full path must pass the same executable check.
  EXPECT_EQ(find_program(dir.sub("a/tool"), env), std::nullopt);
  EXPECT_EQ(find_program("missing", env), std::nullopt);
  EXPECT_EQ(find_program("", env), std::nullopt);
}

}  // namespace
}  // namespace trovia::platform
