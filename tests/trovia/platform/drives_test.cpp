/*
 * Checks how mounted drives are found and classified: the parser for the mount table, the provider
 * that joins this table with sysfs, and the environment variable that replaces the list. The
 * provider tests run on a made-up sysfs tree and a table written for each call, so the machine's
 * own disks play no part. Mount points are real folders, because a file bound over a file has to
 * be told apart from a mounted folder.
 */
#include "src/platform/drives.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "src/platform/environment.h"
#include "tests/support/temp_dir.h"

namespace trovia::platform {
namespace {

namespace fs = std::filesystem;

TEST(MountInfo, ParsesFieldsAndEscapes) {
  // The number of optional fields before the lone dash varies: one in the first row, two in the
  // second, none in the third. The file system type and the source therefore have to be located
  // from the dash, not by a fixed index.
  const std::string table =
      "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "37 1 8:17 / /media/u/My\\040Stick rw shared:5 shared:6 - vfat /dev/sdb1 rw\n"
      "38 1 0:45 /@home /home rw - btrfs /dev/nvme0n1p2 rw\n"
      "garbage line\n"
      "39 1 x:1 / /bad rw - ext4 /dev/sda1 rw\n"
      "40 1 8:1 / /no-separator rw ext4 /dev/sda1 rw\n"
      "41 1 8:1 / /short rw - ext4\n"
      "\n"
      "42 1 8:2 /a\\134b /tab\\011x rw - ext4 /dev/sda2 rw";
  std::vector<MountEntry> entries = parse_mountinfo(table);
  // Nine lines go in and four come out. Dropped are the free text, the row whose major number is
  // x, the row without a dash, the row that ends before its source, and the empty line. The last
  // row has no newline and still counts.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].major, 98u);
  EXPECT_EQ(entries[0].minor, 0u);
  EXPECT_EQ(entries[0].root, "/mnt1");
  EXPECT_EQ(entries[0].mount_point, "/mnt/parent");
  EXPECT_EQ(entries[0].fs_type, "ext3");
  EXPECT_EQ(entries[0].source, "/dev/root");
  EXPECT_EQ(entries[1].mount_point, "/media/u/My Stick");
  EXPECT_EQ(entries[1].fs_type, "vfat");
  EXPECT_EQ(entries[2].root, "/@home");
  // Escapes are a backslash and three octal digits: \134 is 92, a backslash, and \011 is 9, a tab.
  EXPECT_EQ(entries[3].root, "/a\\b");
  EXPECT_EQ(entries[3].mount_point, "/tab\tx");
}

// A sysfs tree and a mount table over folders of a temporary folder.
class MountFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sys_ = dir_.sub("sys");
    disk("sda", "0", {"sda1", "sda2"}, {{"8:1", "sda1"}, {"8:2", "sda2"}});
    disk("sdb", "1", {"sdb1"}, {{"8:17", "sdb1"}});
    disk("sr0", "1", {}, {{"11:0", ""}});
    // This disk gets no dev/block link. Btrfs mounts show an anonymous device number, here 0:45,
    // so the disk can be reached only by its source name through class/block.
    disk("nvme0n1", "0", {"nvme0n1p2"}, {});
    disk("zram0", "0", {}, {{"252:0", ""}});
    disk("sdc", "0", {}, {{"8:32", ""}});
    fs::create_directories(sys_ + "/class/block");
    fs::create_directory_symlink(sys_ + "/devices/nvme0n1/nvme0n1p2", sys_ + "/class/block/nvme0n1p2");
  }

  // A disk folder with its "removable" attribute and partitions, and the
  // dev/block links (major:minor -> partition, or the disk itself for "").
  void disk(const std::string& name, const std::string& removable, std::vector<std::string> parts,
            std::vector<std::pair<std::string, std::string>> links) {
    std::string d = sys_ + "/devices/" + name;
    fs::create_directories(d);
    // Written for the disk alone, as in sysfs. A lookup that lands on sdb1 must go up to sdb to
    // learn that the drive is removable.
    std::ofstream(d + "/removable") << removable << "\n";
    for (const auto& p : parts) {
      fs::create_directories(d + "/" + p);
      std::ofstream(d + "/" + p + "/partition") << "1\n";
    }
    fs::create_directories(sys_ + "/dev/block");
    for (const auto& [dev, part] : links)
      fs::create_directory_symlink(part.empty() ? d : d + "/" + part, sys_ + "/dev/block/" + dev);
  }

  std::string mount_point(const std::string& name) {
    std::string p = dir_.sub("mnt/" + name);
    fs::create_directories(p);
    return p;
  }

  std::vector<Drive> drives(const std::string& table) {
    std::ofstream(dir_.sub("mountinfo")) << table;
    // The table is closed by the end of the statement above, and a new provider reads it, so no
    // call sees rows from an earlier one.
    return MountInfoDriveProvider(dir_.sub("mountinfo"), sys_).drives();
  }

  tessera::testing::TempDir dir_;
  std::string sys_;
};

TEST_F(MountFixture, BlockDeviceMountsAndTheirKinds) {
  const std::string data = mount_point("data"), stick = mount_point("stick"), cd = mount_point("cd"),
                    home = mount_point("home"), swap = mount_point("zram"), again = mount_point("again"),
                    part = mount_point("part"), nfs = mount_point("nfs"), tmp = mount_point("tmp"),
                    snap = mount_point("snap"), other = mount_point("other");
  std::ofstream(dir_.sub("hosts")) << "x";
  // Thirteen rows give eight drives. Left out are the second mount of 8:1, its /sub part, nfs,
  // tmpfs and the bound file. The last row stays although it shows only part of 8:32, since that
  // disk is not mounted whole anywhere in the table.
  const std::string table =
      "1 0 0:30 / / rw - overlay overlay rw\n"
      "2 1 8:1 / " + data + " rw - ext4 /dev/sda1 rw\n"
      "3 1 8:17 / " + stick + " rw - vfat /dev/sdb1 rw\n"
      "4 1 11:0 / " + cd + " ro - iso9660 /dev/sr0 ro\n"
      "5 1 0:45 /@home " + home + " rw - btrfs /dev/nvme0n1p2 rw\n"
      "6 1 252:0 / " + swap + " rw - ext4 /dev/zram0 rw\n"
      "7 1 8:1 / " + again + " rw - ext4 /dev/sda1 rw\n"              // second mount of one tree
      "8 1 8:1 /sub " + part + " rw - ext4 /dev/sda1 rw\n"            // part of a tree mounted whole
      "9 1 0:50 / " + nfs + " rw - nfs server:/export rw\n"
      "10 1 0:31 / " + tmp + " rw - tmpfs tmpfs rw\n"
      "11 1 8:2 / " + snap + " ro - squashfs /dev/sda2 ro\n"
      "12 1 8:32 /containers/hosts " + dir_.sub("hosts") + " rw - ext4 /dev/sdc rw\n"  // a file bound over a file
      "13 1 8:32 /containers/data " + other + " rw - ext4 /dev/sdc rw\n";
  std::vector<Drive> got = drives(table);
  // Drives come in table order with a slash at the end. The overlay on / counts as Fixed without a
  // block device. sr0 is a CdRom although its removable attribute is 1, and squashfs makes a CdRom
  // of a partition on the fixed disk sda.
  const std::vector<std::pair<std::string, DriveType>> expected{
      {"/", DriveType::Fixed},           {data + "/", DriveType::Fixed},    {stick + "/", DriveType::Removable},
      {cd + "/", DriveType::CdRom},      {home + "/", DriveType::Fixed},    {swap + "/", DriveType::RamDisk},
      {snap + "/", DriveType::CdRom},    {other + "/", DriveType::Fixed},
  };
  // Must stop the test on a mismatch, because the loop uses the indexes of got on expected.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].root, expected[i].first) << i;
    EXPECT_EQ(got[i].type, expected[i].second) << got[i].root;
  }
}

TEST_F(MountFixture, RootIsAlwaysThereOnce) {
  const std::string data = mount_point("data");
  std::vector<Drive> got = drives("2 1 8:1 / " + data + " rw - ext4 /dev/sda1 rw\n");
  ASSERT_EQ(got.size(), 2u);
  // The table has no row for /, so it is added after the drives that were found.
  EXPECT_EQ(got.back().root, "/");
  EXPECT_EQ(got.back().type, DriveType::Fixed);

  // Two rows mounted on / must give one drive.
  got = drives("1 0 8:17 / / rw - ext4 /dev/sdb1 rw\n1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].root, "/");
  EXPECT_EQ(got[0].type, DriveType::Fixed);  // the system root, even on a removable disk

  // A table that cannot be opened still yields one drive.
  EXPECT_EQ(MountInfoDriveProvider(dir_.sub("no-such-table"), sys_).drives().size(), 1u);
}

TEST(DriveRootsOverride, NamesTheWholeListWhenSet) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::vector<std::string>> roots;
  };
  // No value and an empty one both mean no override, while a value without a usable path overrides
  // with an empty list. "/a/::relative:/b/" splits at the colons into four parts; the empty and
  // the relative one are dropped, and "/data" gains its final slash.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"/data", std::vector<std::string>{"/data/"}},
      {"/a/::relative:/b/", std::vector<std::string>{"/a/", "/b/"}},
      {"relative", std::vector<std::string>{}},
  };
  for (const Case& c : cases) {
    MapEnvironment env;
    if (c.value) env.set(std::string(kDriveRootsVariable), *c.value);
    auto drives = drive_roots_override(env);
    ASSERT_EQ(drives.has_value(), c.roots.has_value()) << c.value.value_or("(unset)");
    // Both sides are known to be absent here, so the comparison below never dereferences an empty
    // optional.
    if (!drives) continue;
    std::vector<std::string> roots;
    for (const Drive& d : *drives) {
      EXPECT_EQ(d.type, DriveType::Fixed);
      roots.push_back(d.root);
    }
    EXPECT_EQ(roots, *c.roots);
  }
}

}  // namespace
}  // namespace trovia::platform
