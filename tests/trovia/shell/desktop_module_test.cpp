/*
 * Loads a small fake module through the real loader and checks that it runs, then that unsuitable
 * files are refused with a telling error. The loader gets the module's path, the running program's
 * path and the expected build; on success it returns the entry point to call.
 */
#include "src/shell/desktop_module.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace trovia::shell {
namespace {

namespace fs = std::filesystem;

// Resolves the /proc link to the real path of the test executable, which stands in as the program.
std::string this_program() { return fs::canonical("/proc/self/exe").string(); }

TEST(DesktopModule, RunsAModuleOfItsOwnBuild) {
  auto run = load_desktop_module(FAKE_DESKTOP_MODULE, this_program(), "fake-build");
  ASSERT_TRUE(run.has_value()) << run.error();
  char name[] = "trovia";
  char* argv[] = {name, nullptr};
  DesktopStart start;
  // The fake entry point returns 40 plus argc, so 41 shows that the call and its count arrived.
  EXPECT_EQ((*run)(start, 1, argv), 41);
}

// A module is refused, with its path and the reason, unless it is a regular file of the
// program's owner that only the owner may write, and of the program's own build.
TEST(DesktopModule, RefusesAModuleThatIsNotTheProgramsOwn) {
  tessera::testing::TempDir dir("trovia-module");
  const fs::path copy = dir.path() / "trovia-desktop.so";
  fs::copy_file(FAKE_DESKTOP_MODULE, copy);
  // Sets mode 0744 exactly, whatever the copy inherited; reading by others is no ground for
  // refusal.
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  const fs::path shared = dir.path() / "shared.so";
  fs::copy_file(FAKE_DESKTOP_MODULE, shared);
  // Mode 0720: the group's write bit is this copy's only fault, since its build matches.
  fs::permissions(shared, fs::perms::owner_all | fs::perms::group_write);
  const fs::path link = dir.path() / "link.so";
  // The target is the accepted copy, so a refusal is due to the link itself.
  fs::create_symlink(copy, link);
  fs::create_directory(dir.path() / "folder.so");
  struct Case {
    fs::path path;
    std::string build;
    std::string why;
  };
  const Case cases[] = {
      {copy, "fake-build", ""},
      {copy, "another-build", "belongs to another build"},
      {shared, "fake-build", "is writable by others"},
      {link, "fake-build", "cannot be opened"},
      {dir.path() / "folder.so", "fake-build", "is not a regular file"},
      {dir.path() / "missing.so", "fake-build", "cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto run = load_desktop_module(c.path.string(), this_program(), c.build);
    if (c.why.empty()) {
      EXPECT_TRUE(run.has_value()) << run.error();
      // An accepted module has no error to inspect.
      continue;
    }
    ASSERT_FALSE(run.has_value());
    EXPECT_NE(run.error().find(c.path.string()), std::string::npos) << run.error();
    EXPECT_NE(run.error().find(c.why), std::string::npos) << run.error();
  }
}

}  // namespace
}  // namespace trovia::shell
