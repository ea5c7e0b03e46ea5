/*
 * Covers path handling, mostly with tables of inputs and results: where the application folder
 * comes from, how drive paths, file names and extensions are taken apart, which drives are offered
 * and in what order, and what a folder listing holds. MapEnvironment and FakeDrives stand in for
 * the system where a case needs values this machine may not have, and a companion test then asks
 * the real environment or drive list. Values and paths that are not valid UTF-8 are passed over
 * throughout.
 */
#include "src/utils/paths.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "src/platform/drives.h"
#include "src/platform/environment.h"
#include "tests/support/temp_dir.h"

namespace trovia::utils {
namespace {

using platform::Drive;
using platform::DriveType;
using platform::MapEnvironment;

TEST(AppDataDir, ResolvesFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> expected;
  };
  // LOCALAPPDATA wins over USERPROFILE, and both win over HOME; XDG_DATA_HOME also comes before
  // HOME. An empty LOCALAPPDATA still counts as set and gives "/com.trovia", while an empty or
  // relative XDG_DATA_HOME is skipped. Backslashes turn into slashes in the Windows variables
  // only: a HOME of /home/a\b keeps its own. When no candidate is usable there is no result.
  const Case cases[] = {
      {{{"LOCALAPPDATA", "C:\\Users\\u1\\AppData\\Local"}, {"HOME", "/home/u"}},
       "C:/Users/u1/AppData/Local/com.trovia"},
      {{{"USERPROFILE", "C:\\Users\\u2"}, {"HOME", "/home/u"}}, "C:/Users/u2/AppData/Local/com.trovia"},
      {{{"LOCALAPPDATA", ""}, {"USERPROFILE", "C:\\Users\\u2"}}, "/com.trovia"},
      {{{"LOCALAPPDATA", "C:\\bad\xff"}, {"USERPROFILE", "C:\\Users\\u3"}}, "C:/Users/u3/AppData/Local/com.trovia"},
      // The Linux fallbacks.
      {{{"XDG_DATA_HOME", "/data/u"}, {"HOME", "/home/u"}}, "/data/u/com.trovia"},
      {{{"XDG_DATA_HOME", "/data/u/"}}, "/data/u/com.trovia"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.trovia"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u/"}}, "/home/u/.local/share/com.trovia"},
      {{{"XDG_DATA_HOME", "/bad\xc3"}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.trovia"},
      {{{"HOME", "/home/a\\b"}}, "/home/a\\b/.local/share/com.trovia"},
      {{{"USERPROFILE", "C:\\\xff"}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.trovia"},
      {{}, std::nullopt},
      {{{"HOME", ""}}, std::nullopt},
      {{{"HOME", "relative/home"}}, std::nullopt},
      {{{"HOME", "/home/\xff"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    MapEnvironment env(c.env);
    // The value of the first variable in key order labels the failing row; an empty map has none
    // to read.
    EXPECT_EQ(resolve_app_data_dir(env), c.expected) << (c.env.empty() ? "(empty)" : c.env.begin()->second);
  }
}

TEST(AppDataDir, ProcessEnvironmentAndCacheFolder) {
  const char* saved = ::getenv("LOCALAPPDATA");
  // The copy keeps the old value usable after setenv, which may invalidate what getenv returned.
  std::string old = saved ? saved : "";
  ::setenv("LOCALAPPDATA", "/tmp/trovia\\x", 1);
  // The backslash in the value is taken as a separator, so trovia\x becomes two folder levels.
  EXPECT_EQ(app_data_dir(), "/tmp/trovia/x/com.trovia");
  EXPECT_EQ(cache_dir(), "/tmp/trovia/x/com.trovia/troviacachedata");
  if (saved)
    ::setenv("LOCALAPPDATA", old.c_str(), 1);
  else
    ::unsetenv("LOCALAPPDATA");
}

TEST(PathHelpers, NormalizeDrivePath) {
  // A leading ASCII letter is raised to upper case, then each pair of slashes becomes one in a
  // single pass. Three slashes are a pair and a single, four are two pairs, so both leave two.
  // Backslashes are not touched, which keeps a \\server\share path whole.
  const std::pair<std::string, std::string> cases[] = {
      {"d:/x//y", "D:/x/y"},    {"c://a", "C:/a"},  {"a///b", "A//b"},      {"a////b", "A//b"},
      {"", ""},                 {"é/x", "é/x"},     {"\\\\server\\share", "\\\\server\\share"},
      {"//", "/"},              {"/home//u", "/home/u"}, {"C:/ok", "C:/ok"}, {"1//", "1/"},
      {"/a///b", "/a//b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_drive_path(in), out) << in;
}

TEST(PathHelpers, FileName) {
  using platform::PathStyle;
  struct Row {
    const char* path;
    PathStyle style;
    const char* name;
  };
  // Windows style splits at both kinds of slash, Posix style only at the forward one, where a
  // backslash is an ordinary character of the name. A path that ends in a separator has an empty
  // name.
  const Row rows[] = {
      {"C:\\a\\b.txt", PathStyle::Windows, "b.txt"},  {"b.txt", PathStyle::Windows, "b.txt"},
      {"C:/a/", PathStyle::Windows, ""},                 {"C:\\docs\\", PathStyle::Windows, ""},
      {"a/b\\c", PathStyle::Windows, "c"},               {"/home/u/x", PathStyle::Posix, "x"},
      {"", PathStyle::Posix, ""},                        {"/srv/back\\slash.txt", PathStyle::Posix, "back\\slash.txt"},
      {"/srv/dir\\", PathStyle::Posix, "dir\\"},
  };
  for (const Row& row : rows) EXPECT_EQ(path_file_name(row.path, row.style), row.name) << row.path;
  // This machine's own rule is the one the index store follows.
  EXPECT_EQ(path_file_name("/srv/back\\slash.txt"), "back\\slash.txt");
}

TEST(PathHelpers, ExtensionIsAViewIntoTheName) {
  // The text after the last dot, with its case kept. A leading dot counts like any other, so
  // .profile has the extension "profile".
  const std::pair<std::string, std::string> cases[] = {
      {"a.tar.gz", "gz"}, {"file.", ""}, {".profile", "profile"}, {"noext", ""}, {"a.b.C", "C"}, {"", ""},
  };
  for (const auto& [in, out] : cases) {
    std::string_view ext = path_extension(in);
    EXPECT_EQ(ext, out) << in;
    // A non-empty result must point into the input's own characters, so it is valid only as long
    // as that string. An empty view may point anywhere, so it is left out of the check.
    if (!ext.empty()) {
      EXPECT_GE(ext.data(), in.data());
      EXPECT_LE(ext.data() + ext.size(), in.data() + in.size());
    }
  }
}

// Hands back its list unfiltered and in the given order, so any selection or sorting seen below is
// the work of list_drives.
class FakeDrives : public platform::DriveProvider {
 public:
  explicit FakeDrives(std::vector<Drive> drives) : drives_(std::move(drives)) {}
  std::vector<Drive> drives() const override { return drives_; }

 private:
  std::vector<Drive> drives_;
};

TEST(ListDrives, KeepsFixedAndRemovableWithTheSystemDriveLast) {
  struct Case {
    std::vector<Drive> drives;
    std::vector<std::string> expected;
  };
  // Only fixed and removable drives stay. They come out sorted, except that C:/ or / moves to the
  // end: E, C, A becomes A, E, C. The mount point with the byte FF is dropped, as it is not valid
  // UTF-8.
  const Case cases[] = {
      {{{"C:/", DriveType::Fixed},
        {"D:/", DriveType::Fixed},
        {"E:/", DriveType::CdRom},
        {"F:/", DriveType::Removable},
        {"Z:/", DriveType::Remote}},
       {"D:/", "F:/", "C:/"}},
      {{{"C:/", DriveType::Fixed}}, {"C:/"}},
      {{{"G:/", DriveType::NoRootDir}, {"R:/", DriveType::RamDisk}, {"U:/", DriveType::Unknown}}, {}},
      {{{"E:/", DriveType::Fixed}, {"C:/", DriveType::Fixed}, {"A:/", DriveType::Removable}}, {"A:/", "E:/", "C:/"}},
      {{{"/", DriveType::Fixed}, {"/media/u/stick/", DriveType::Removable}, {"/home/", DriveType::Fixed},
        {"/mnt/\xff/", DriveType::Fixed}},
       {"/home/", "/media/u/stick/", "/"}},
  };
  for (const Case& c : cases) EXPECT_EQ(list_drives(FakeDrives(c.drives)), c.expected);
}

TEST(ListDrives, ThisMachineEndsWithTheRootFolder) {
  std::vector<std::string> drives = list_drives();
  // Stops here on an empty list, because back() below would then be undefined.
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives.back(), "/");
  EXPECT_EQ(std::count(drives.begin(), drives.end(), "/"), 1);
}

TEST(ListDirPaths, ListsEveryReadableEntry) {
  tessera::testing::TempDir dir;
  std::ofstream(dir.sub("a.txt")) << "x";
  std::filesystem::create_directory(dir.sub("sub"));
  std::ofstream(dir.sub("bad\xff")) << "x";  // not valid UTF-8: left out

  std::vector<std::string> paths = list_dir_paths(dir.str());
  // Directory order is unspecified, so both listings are sorted before they are compared.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{dir.sub("a.txt"), dir.sub("sub")}));

  // A trailing slash on the folder must not show up as a double slash in the results.
  std::vector<std::string> with_slash = list_dir_paths(dir.str() + "/");
  std::sort(with_slash.begin(), with_slash.end());
  EXPECT_EQ(with_slash, paths);

  // A missing folder, a plain file and an empty path all give an empty list and no exception, so a
  // caller cannot tell them from an empty folder.
  EXPECT_TRUE(list_dir_paths(dir.sub("missing")).empty());
  EXPECT_TRUE(list_dir_paths(dir.sub("a.txt")).empty());
  EXPECT_TRUE(list_dir_paths("").empty());
}

}  // namespace
}  // namespace trovia::utils
