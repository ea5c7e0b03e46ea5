/*
 * Checks on real temporary folders that a newly made private path belongs to its owner alone and
 * that a whole tree can be stripped of group and other bits. Each test fixes the modes first,
 * calls the function, then reads the modes back through one helper. A path outside the tree,
 * reachable only through links, shows whether links were followed.
 */
#include "src/platform/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace trovia::platform {
namespace {

namespace fs = std::filesystem;

// Reads the entry itself with lstat, so a link would not report its target. The mask drops the
// file type and keeps the set-id, sticky and permission bits.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(PrivateFiles, CreatedFoldersAreTheOwnersAndExistingOnesKeepTheirModes) {
  tessera::testing::TempDir dir("trovia-private");
  const fs::path existing = dir.path() / "existing";
  fs::create_directory(existing);
  ::chmod(existing.c_str(), 0755);
  const mode_t old_mask = ::umask(0);  // nothing hidden by the umask
  ASSERT_TRUE(create_private_directories((existing / "a" / "b").string()));
  ASSERT_TRUE(create_private_directories((existing / "a" / "b").string())) << "an existing path is no error";
  ::umask(old_mask);
  EXPECT_EQ(mode_of(existing), 0755u);
  EXPECT_EQ(mode_of(existing / "a"), 0700u);
  EXPECT_EQ(mode_of(existing / "a" / "b"), 0700u);

  std::ofstream(existing / "file") << "x";
  // A plain file stands in the middle of the path, so no folder can be made below it.
  const auto through_file = create_private_directories((existing / "file" / "c").string());
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error(), std::error_code(ENOTDIR, std::system_category()));
}

// Every entry loses its group and other bits, nothing else; links are neither
// changed nor followed.
TEST(PrivateFiles, TreeIsMadePrivateWithoutFollowingLinks) {
  tessera::testing::TempDir dir("trovia-private");
  const fs::path root = dir.path() / "com.trovia", outside = dir.path() / "outside";
  fs::create_directories(root / "sub" / "deeper");
  fs::create_directories(outside);
  std::ofstream(outside / "target") << "x";
  struct Row {
    fs::path path;
    unsigned before;
    unsigned after;
  };
  // Inside the root, after is before & 0700: 0775 gives 0700, 0444 gives 0400. Both outside rows
  // must stay as they were.
  const Row rows[] = {
      {root, 0755, 0700},
      {root / "sub", 0775, 0700},
      {root / "sub" / "deeper", 0711, 0700},
      {root / "sub" / "deeper" / "segment.store", 0644, 0600},
      {root / "run.sh", 0755, 0700},
      {root / "secret", 0600, 0600},
      {root / "read-only", 0444, 0400},
      {root / "queue", 0666, 0600},
      {outside, 0755, 0755},
      {outside / "target", 0644, 0644},
  };
  for (const Row& row : rows) {
    // Only missing rows are created, as files; chmod then sets the exact mode whatever the umask
    // is.
    if (!fs::exists(row.path)) std::ofstream(row.path) << "x";
    ASSERT_EQ(::chmod(row.path.c_str(), row.before), 0) << row.path;
  }
  // No writer ever opens this fifo, so code that opened it for a blocking read would hang here.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
  fs::create_symlink(outside / "target", root / "sub" / "link");
  fs::create_directory_symlink(outside, root / "folder-link");

  ASSERT_TRUE(make_tree_private(root.string()));
  for (const Row& row : rows) EXPECT_EQ(mode_of(row.path), row.after) << row.path;
  EXPECT_EQ(mode_of(root / "fifo"), 0600u);

  EXPECT_FALSE(make_tree_private((dir.path() / "missing").string()));
}

}  // namespace
}  // namespace trovia::platform
