// The journal reader over the Linux volume layer: a scan of a real tree must see
// exactly what a plain recursive std::filesystem walk sees.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "src/usn_journal/usn_journal.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"

namespace uj = trovia::usn_journal;
namespace pf = trovia::platform;
namespace fs = std::filesystem;

namespace {

tessera::testing::PathSet scan(const std::string& mount) {
  auto reader = uj::open_usn_volume(mount);
  EXPECT_TRUE(reader) << reader.error();
  if (!reader) return {};
  auto entries = uj::read_usn_journal(*reader);
  EXPECT_TRUE(entries) << entries.error();
  tessera::testing::PathSet out;
  if (!entries) return out;
  for (const auto& e : *entries) {
    EXPECT_TRUE(out.insert({e.full_path, e.is_dir}).second) << "twice: " << e.full_path;
  }
  return out;
}

TEST(VolumeScan, SeesWhatAFilesystemWalkSees) {
  tessera::testing::TempDir dir;
  fs::path root = dir.path() / "vol";
  tessera::testing::make_file_tree(root / "tree", 10'000);
  fs::create_directories(root / "with spaces" / "文档");
  std::ofstream(root / "with spaces" / "文档" / "报告 2024.docx") << "x";
  std::ofstream(root / ".hidden") << "x";  // a scan skips nothing
  fs::create_directory_symlink(root, root / "with spaces" / "loop");
  fs::create_directories(root / "locked" / "deep");
  std::ofstream(root / "locked" / "secret.txt") << "x";
  ::chmod((root / "locked").c_str(), 0);

  tessera::testing::PathSet scanned, expected;
  {
    tessera::testing::WithoutPermissionOverride as_a_user;
    scanned = scan(root.string());
    expected = tessera::testing::filesystem_walk(root);
  }
  ::chmod((root / "locked").c_str(), 0755);
  expected.erase({root.string(), true});  // the root's own record is "." and is not an entry
  EXPECT_GT(expected.size(), 10'000u);
  EXPECT_TRUE(expected.count({(root / "locked").string(), true}));
  EXPECT_FALSE(expected.count({(root / "locked" / "secret.txt").string(), false}));
  EXPECT_EQ(scanned, expected);
  // A mount point written with its trailing slash gives the same paths.
  EXPECT_EQ(scan(root.string() + "/").size(), expected.size() + 2);  // now "locked" is readable again
}

TEST(VolumeScan, HardLinksBeyondOneBufferAppearOnceEach) {
  tessera::testing::TempDir dir;
  fs::path root = dir.path() / "links";
  fs::create_directories(root);
  std::ofstream(root / "target") << "x";
  // Each record of a 200-character name takes 464 bytes: 3 000 of them fill
  // more than one 1 MiB buffer, all with the same reference.
  std::string stem(190, 'n');
  for (int i = 0; i < 3000; ++i) fs::create_hard_link(root / "target", root / (stem + std::to_string(1000 + i)));
  auto scanned = scan(root.string());
  EXPECT_EQ(scanned.size(), 3001u);
  EXPECT_EQ(scanned, [&] {
    auto all = tessera::testing::filesystem_walk(root);
    all.erase({root.string(), true});
    return all;
  }());
}

TEST(VolumeScan, JournalIdIsTheDeviceAndTheEnumerationEndsWith38) {
  tessera::testing::TempDir dir;
  auto volume = pf::open_volume(dir.str());
  ASSERT_TRUE(volume);
  auto journal = (*volume)->query_usn_journal();
  ASSERT_TRUE(journal);
  struct stat st;
  ASSERT_EQ(::stat(dir.str().c_str(), &st), 0);
  EXPECT_EQ(journal->usn_journal_id, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_GT(journal->next_usn, 0);
  std::vector<std::uint8_t> buffer(1 << 20);
  auto first = (*volume)->enum_usn_data({0, 0, journal->next_usn}, buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 8u + 64u);  // the root's own record, "." under reference 5
  std::uint64_t next = 0;
  std::memcpy(&next, buffer.data(), 8);
  auto end = (*volume)->enum_usn_data({next, 0, journal->next_usn}, buffer);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), 38);
}

}  // namespace
