/*
 * Checks the metadata read for one path: size, folder flag, times, and the split of failures into
 * NotFound and Other. The tests create real files in a temporary folder and set modification times
 * to known values, so results can be compared exactly. Creation time cannot be set this way and is
 * only checked against a range.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "src/platform/file_metadata.h"
#include "tests/support/temp_dir.h"

namespace pf = trovia::platform;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Sets access and modification time alike, on a link itself if the path is one. A failed ASSERT
// leaves only this helper; the calling test goes on.
void set_mtime(const std::string& path, std::int64_t seconds, long nanos) {
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(FileMetadata, TimesSizeAndFolderFlag) {
  tessera::testing::TempDir dir;
  std::string file = dir.sub("a.txt");
  std::ofstream(file) << "hello";
  set_mtime(file, 1'700'000'000, 123'456'789);
  auto m = pf::file_metadata(file);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size, 5u);
  EXPECT_FALSE(m->is_dir);
  EXPECT_EQ(m->modified.time_since_epoch(), duration_cast<system_clock::duration>(seconds(1'700'000'000) + nanoseconds(123'456'789)));
  EXPECT_EQ(pf::unix_seconds(m->modified), 1'700'000'000u);
  // Created now (birth time) or, where the file system keeps none, at the modification time.
  auto created = pf::unix_seconds(m->created);
  auto now = pf::unix_seconds(system_clock::now());
  // With now at 1000, creation times from 941 to 1000 pass, which leaves room for a slow run.
  EXPECT_TRUE(created == 1'700'000'000u || (created + 60 > now && created <= now)) << created;

  auto folder = pf::file_metadata(dir.str());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir);
}

TEST(FileMetadata, LinksAreFollowedButALinkToAFolderIsNoFolder) {
  tessera::testing::TempDir dir;
  std::ofstream(dir.sub("target")) << "12345678";
  fs::create_symlink(dir.sub("target"), dir.sub("link"));
  fs::create_directory(dir.sub("folder"));
  fs::create_directory_symlink(dir.sub("folder"), dir.sub("folder-link"));
  auto link = pf::file_metadata(dir.sub("link"));
  ASSERT_TRUE(link);
  // Eight is the size of the target; the link's own size would be the length of the path it holds.
  EXPECT_EQ(link->size, 8u);
  auto folder_link = pf::file_metadata(dir.sub("folder-link"));
  ASSERT_TRUE(folder_link);
  EXPECT_FALSE(folder_link->is_dir);
}

TEST(FileMetadata, MissingIsToldApartFromOtherFailures) {
  tessera::testing::TempDir dir;
  std::ofstream(dir.sub("file")) << "x";
  fs::create_symlink(dir.sub("gone"), dir.sub("dangling"));
  struct Case {
    std::string path;
    pf::MetadataFailure failure;
  };
  // A path below a plain file fails with a different system error than a missing name, yet both
  // must count as NotFound, as must a link whose target is gone.
  const Case cases[] = {
      {dir.sub("nothing"), pf::MetadataFailure::NotFound},
      {dir.sub("file/below-a-file"), pf::MetadataFailure::NotFound},
      {dir.sub("dangling"), pf::MetadataFailure::NotFound},
      {dir.sub(std::string(5000, 'n')), pf::MetadataFailure::Other},  // name too long
  };
  for (const Case& c : cases) {
    auto m = pf::file_metadata(c.path);
    ASSERT_FALSE(m) << c.path.size();
    EXPECT_EQ(m.error().failure, c.failure) << m.error().error.message();
  }
}

TEST(FileMetadata, TimesBefore1970AreZero) {
  tessera::testing::TempDir dir;
  std::string file = dir.sub("old");
  std::ofstream(file) << "x";
  // One day before 1970. The time point itself stays negative, and only unix_seconds() raises it
  // to 0.
  set_mtime(file, -86'400, 500);
  auto m = pf::file_metadata(file);
  ASSERT_TRUE(m);
  EXPECT_LT(m->modified.time_since_epoch().count(), 0);
  EXPECT_EQ(pf::unix_seconds(m->modified), 0u);
  EXPECT_EQ(pf::unix_seconds(system_clock::time_point(milliseconds(-1))), 0u);
  // Whole seconds are cut, not rounded: 1999 ms gives 1.
  EXPECT_EQ(pf::unix_seconds(system_clock::time_point(milliseconds(1999))), 1u);
}

}  // namespace
