/*
 * Tests how a list of exclude entries decides whether a path is skipped, and how that list is
 * edited and saved. Matching is checked through the one-call function and through the prebuilt
 * `ExcludeMatcher`; both are held against `one_by_one`, a plain restatement of the rules that
 * tries the entries in order. Captured log lines show when an invalid entry is reported. The
 * editing tests work on a preference file in a temporary directory and load it back to compare it
 * with the setting in memory.
 */
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/platform/file_io.h"
#include "src/user_setting/exclude.h"
#include "tessera/log/log.h"

namespace us = trovia::user_setting;
namespace fs = std::filesystem;

namespace {

bool excluded(const std::vector<std::string>& entries, std::string_view path) {
  return us::exclude_glob_set(entries, path);
}

TEST(ExcludeGlobSet, DefaultEntries) {
  // A folder pattern covers what lies below the folder, not the folder itself:
  // C:/work/node_modules stays while a file inside it is excluded. Case counts, so .GIT is not
  // .git.
  const auto& d = us::default_exclude_entries();
  struct Case {
    const char* path;
    bool excluded;
  } cases[] = {
      {"C:/work/node_modules/x/index.js", true},
      {"C:/work/node_modules", false},
      {"C:/Users/a/AppData/Local/Temp/f.txt", true},
      {"C:/Users/a/Documents/f.txt", false},
      {"D:/src/.git/config", true},
      {"C:/data/.DS_Store", true},
      {"C:/src/.GIT/config", false},
      {"c:\\work\\node_modules\\x.js", true},  // backslashes and drive case are normalised first
      {"C:/$RECYCLE.BIN/S-1-5/x", true},
      {"C:/Users/a/go/pkg/mod/x@v1/a.go", true},
      {"C:/Users/a/go/pkg/x.go", false},
  };
  for (const auto& c : cases) EXPECT_EQ(excluded(d, c.path), c.excluded) << c.path;
}

TEST(ExcludeGlobSet, EntryForms) {
  struct Case {
    std::vector<std::string> entries;
    const char* path;
    bool excluded;
  } cases[] = {
      {{"/build"}, "C:/proj/build", true},
      {{"/build"}, "/build", true},
      {{"/build"}, "C:/proj/build/x", false},
      {{"C:/Temp"}, "C:/Temp2/x", true},  // a plain prefix of the text
      {{"Thumbs.db"}, "D:/photos/Thumbs.db", true},
      {{"  Thumbs.db  "}, "D:/photos/Thumbs.db", true},  // trimmed for the glob
      {{"\xE3\x80\x80Thumbs.db"}, "D:/photos/Thumbs.db", true},  // U+3000 is a blank too
      {{"*.tmp"}, "D:/a/b/c.tmp", true},
      {{"src/**/gen"}, "D:/src/x/gen", false},  // globs cover the whole path
      {{"**/src/**/gen"}, "D:/src/x/gen", true},
      {{""}, "C:/anything", false},  // an empty entry excludes nothing
      {{"   "}, "C:/anything", false},
      {{"[abc", "**/x"}, "C:/x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(excluded(c.entries, c.path), c.excluded) << c.entries[0] << " ~ " << c.path;
}

// The entries tried one by one, as the rules say: the stored entry as a prefix,
// for an entry beginning with "/" the glob of its rest on the path less its own
// leading "/", then the entry's glob; blank entries skipped.
bool one_by_one(const std::vector<std::string>& entries, std::string_view path) {
  const std::string normalized = us::normalize_exclude_entry(path);
  for (const std::string& entry : entries) {
    // Must come before the prefix test: each string starts with the empty string, so an empty
    // entry would exclude every path.
    if (entry.find_first_not_of(" \t") == std::string::npos) continue;
    // Uses the entry as stored, neither trimmed nor compiled, so "[abc" excludes "[abc/x" although
    // it is no valid glob.
    if (normalized.starts_with(entry)) return true;
    if (entry.starts_with('/')) {
      std::string_view rest = normalized;
      if (rest.starts_with('/')) rest.remove_prefix(1);
      auto g = us::normalize_exclude_pattern(std::string_view(entry).substr(1));
      if (g && g->matches(rest)) return true;
    }
    auto g = us::normalize_exclude_pattern(entry);
    if (g && g->matches(normalized)) return true;
  }
  return false;
}

// One matcher over the whole list answers what the entries tried one by one do.
TEST(ExcludeMatcher, AnswersAsTheEntriesOneByOne) {
  // The second list mixes anchored, nested, empty, invalid, brace and non-ASCII entries, where a
  // combined matcher is likeliest to part from the simple rules.
  std::vector<std::string> lists[] = {
      us::default_exclude_entries(),
      {"/build", "C:/Temp", "Thumbs.db", "*.tmp", "src/**/gen", "**/src/**/gen", "", "[abc", "**/x", "//a*",
       "/?x**", "///x", "/dist/", "{a,b}/c/", "日志"},
  };
  const char* paths[] = {
      "C:/work/node_modules/x/index.js", "C:/work/node_modules", "C:/Users/a/AppData/Local/Temp/f.txt",
      "c:\\work\\node_modules\\x.js", "C:/$RECYCLE.BIN/S-1-5/x", "C:/Users/a/go/pkg/mod/x@v1/a.go",
      "/home/u/.git/config", "/home/u/src/app/main.cpp", "/usr/share/doc/x/README", "C:/proj/build", "/build",
      "/proj/build", "C:/Temp2/x", "D:/photos/Thumbs.db", "D:/a/b/c.tmp", "D:/src/x/gen", "C:/x", "[abc/x",
      "/ab", "ab", "/b/ab", "/x", "x", "/xx", "/a/dist/y", "/dist/y", "a/c/d", "/q/b/c/d", "/var/日志",
      "D:/日志/x", "", "/", "/home/u//.git/config", "//x", "d:/a/node_modules/b",
  };
  for (const auto& entries : lists) {
    // Built once per list and asked about all the paths, so an answer must not depend on the paths
    // asked before it.
    const us::ExcludeMatcher matcher(entries);
    for (const char* path : paths) {
      EXPECT_EQ(matcher.excluded(path), one_by_one(entries, path)) << entries.size() << " entries ~ " << path;
      EXPECT_EQ(excluded(entries, path), one_by_one(entries, path)) << path;
    }
  }
}

// Tried in order, an invalid entry warns only when no entry before it excludes.
TEST(ExcludeMatcher, InvalidEntryWarnsOnlyWhenReached) {
  // For /b/x the first entry misses, the invalid one warns, and the third excludes. For "[abc/x"
  // the invalid entry excludes by its prefix before its glob is needed, so nothing is logged.
  const us::ExcludeMatcher matcher({"**/a/**", "[abc", "**/b/**"});
  struct Case {
    const char* path;
    bool excluded;
    std::size_t warnings;
  } cases[] = {{"/a/x", true, 0}, {"/b/x", true, 1}, {"/c/x", false, 1}, {"[abc/x", true, 0}};
  for (const auto& c : cases) {
    // A new capture for each case, so that the count belongs to this one call.
    tessera::log::ScopedCapture capture;
    EXPECT_EQ(matcher.excluded(c.path), c.excluded) << c.path;
    EXPECT_EQ(capture.appender().lines().size(), c.warnings) << c.path;
  }
}

TEST(ExcludeGlobSet, InvalidEntryWarnsOnEveryCall) {
  tessera::log::ScopedCapture capture;
  std::vector<std::string> entries{"[abc"};
  EXPECT_FALSE(excluded(entries, "C:/x/abc"));
  EXPECT_FALSE(excluded(entries, "C:/x/abc"));
  EXPECT_TRUE(excluded(entries, "[abc/x"));  // the prefix test still applies
  auto lines = capture.appender().lines();
  // The two calls that reached the glob warned once each; the third was settled by the prefix and
  // added nothing.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.level, tessera::log::Level::Warn);
    EXPECT_EQ(l.target, "trovia::user_setting");
    EXPECT_EQ(l.message, "Invalid glob pattern: [abc");
  }
}

TEST(ExcludeGlobSet, PathologicalEntryIsLinear) {
  // A matcher that backtracks would try the ways of splitting 10000 letters among six stars before
  // giving up on the missing "b". The test sets no time limit, so such a matcher would show as a
  // hang.
  std::vector<std::string> entries{"a*a*a*a*a*a*b"};
  EXPECT_FALSE(excluded(entries, std::string(10000, 'a')));
}

// A trailing slash means the contents of a folder at any depth, a leading slash anchors the
// pattern at the start, and a bare name is trimmed and matched at any depth. A pattern that
// already has its globs stays as it is.
TEST(NormalizeExcludePattern, Forms) {
  struct Case {
    const char* entry;
    const char* pattern;
  } cases[] = {
      {"node_modules/", "**/node_modules/**"},
      {"/build", "build"},
      {"**/.git/**", "**/.git/**"},
      {"Thumbs.db", "**/Thumbs.db"},
      {" x ", "**/x"},
  };
  for (const auto& c : cases) {
    auto g = us::normalize_exclude_pattern(c.entry);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->pattern(), c.pattern);
  }
  auto bad = us::normalize_exclude_pattern("[abc");
  ASSERT_FALSE(bad);
  // The error carries the completed pattern, unlike the logged warning, which quotes the entry as
  // stored.
  EXPECT_EQ(bad.error().glob, "**/[abc");
}

class ExcludeEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps tests that run at the same time out of each other's directories.
    dir_ = fs::temp_directory_path() / ("trovia-ex-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    path_ = (dir_ / "preference.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string path_;
};

TEST_F(ExcludeEdits, InsertNormalisesAndSaves) {
  us::UserSetting s = us::default_user_setting();
  // The entry reads d:\projects\\build: the drive letter is raised, backslashes turn into slashes
  // and the doubled one collapses.
  ASSERT_EQ(us::insert_exclude_entry(s, "d:\\projects\\\\build", path_), true);
  EXPECT_EQ(s.exclude_index_path.back(), "D:/projects/build");
  // Ten default entries plus the new one, so this number has to follow a change to the defaults.
  EXPECT_EQ(s.exclude_index_path.size(), 11u);
  auto saved = us::user_setting_from_json(trovia::platform::read_file(path_, us::kMaxPreferenceFileBytes).value_or(""));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, s);
}

TEST_F(ExcludeEdits, EmptyEntryIsRejectedAndNothingWritten) {
  us::UserSetting s = us::default_user_setting();
  EXPECT_EQ(us::insert_exclude_entry(s, "", path_), false);
  EXPECT_EQ(s, us::default_user_setting());
  // `SetUp` creates the directory but no file, so a file here would mean the rejected edit was
  // saved.
  EXPECT_FALSE(fs::exists(path_));
}

// An entry that is not UTF-8 would make the saved file unreadable, and the next start
// would replace every setting with the defaults.
TEST_F(ExcludeEdits, EntryThatIsNotUtf8IsRejectedAndTheFileKeepsLoading) {
  us::UserSetting s = us::default_user_setting();
  ASSERT_EQ(us::insert_exclude_entry(s, "D:/kept", path_), true);
  const auto before = s;
  // Three ways to be invalid: a lead byte with nothing after it, a byte that UTF-8 never uses, and
  // an encoded surrogate (U+D800).
  for (std::string_view bad : {std::string_view("D:/caf\xE9"), std::string_view("\xff/"), std::string_view("a\xED\xA0\x80")}) {
    EXPECT_EQ(us::insert_exclude_entry(s, bad, path_), false);
  }
  EXPECT_EQ(s, before);
  EXPECT_EQ(us::load_user_setting(path_), before);
}

TEST_F(ExcludeEdits, RemoveComparesExactly) {
  us::UserSetting s = us::default_user_setting();
  s.exclude_index_path = {"D:/projects/build", "x", "D:/projects/build"};
  // The lower-case drive is not normalised for removal, so nothing matches; the call still
  // succeeds and the list keeps its three entries.
  ASSERT_TRUE(us::remove_exclude_entry(s, "d:/projects/build", path_));
  EXPECT_EQ(s.exclude_index_path.size(), 3u);
  ASSERT_TRUE(us::remove_exclude_entry(s, "D:/projects/build", path_));
  // One call removes both duplicates.
  EXPECT_EQ(s.exclude_index_path, std::vector<std::string>{"x"});
  auto saved = us::user_setting_from_json(trovia::platform::read_file(path_, us::kMaxPreferenceFileBytes).value_or(""));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->exclude_index_path, std::vector<std::string>{"x"});
}

}  // namespace
