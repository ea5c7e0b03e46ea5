/*
 * Checks the parallel folder walk: which entries it yields, in what order, how it reports errors,
 * and how it stops when dropped early. Most tests build a small tree, drain the walk with a helper
 * that sorts its items into entries and errors, and compare the result with the tree. Order among
 * siblings is left open, so paths are compared as sets; what is required is that a parent comes
 * before its children.
 */
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/platform/parallel_walk.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"

namespace pf = trovia::platform;
namespace fs = std::filesystem;
using tessera::testing::TempDir;

namespace {

struct Walked {
  std::vector<pf::WalkEntry> entries;
  std::vector<pf::WalkError> errors;
  // A set hides duplicates as well as order, so tests that must notice a repeated entry also check
  // the size of entries.
  std::set<std::string> paths() const {
    std::set<std::string> out;
    for (const auto& e : entries) out.insert(e.path);
    return out;
  }
};

Walked walk_all(const std::string& root, pf::WalkOptions options = {}) {
  Walked w;
  pf::ParallelWalk walk(root, std::move(options));
  // Two layers are unwrapped here: an empty optional ends the walk, while an item holding an error
  // is one failure among the results and the walk goes on after it.
  while (auto item = walk.next()) {
    if (*item)
      w.entries.push_back(std::move(**item));
    else
      w.errors.push_back(item->error());
  }
  return w;
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(ParallelWalk, RootFirstThenEveryFile) {
  TempDir dir;
  fs::path root = dir.path() / "flat";
  fs::create_directories(root);
  for (int i = 0; i < 250; ++i) touch(root / ("file " + std::to_string(i) + ".txt"));
  Walked w = walk_all(root.string());
  ASSERT_EQ(w.entries.size(), 251u);
  EXPECT_TRUE(w.errors.empty());
  EXPECT_EQ(w.entries[0].path, root.string());
  EXPECT_EQ(w.entries[0].name, "flat");
  EXPECT_EQ(w.entries[0].depth, 0u);
  EXPECT_TRUE(w.entries[0].is_dir);
  for (std::size_t i = 1; i < w.entries.size(); ++i) {
    EXPECT_EQ(w.entries[i].depth, 1u);
    EXPECT_FALSE(w.entries[i].is_dir);
    EXPECT_EQ(w.entries[i].path, (root / w.entries[i].name).string());
    // Each file names its folder by inode, so a child can be tied to its parent without comparing
    // paths.
    EXPECT_EQ(w.entries[i].parent_inode, w.entries[0].inode);
  }
}

TEST(ParallelWalk, MatchesAFilesystemWalkOfANestedTreeAndParentsComeFirst) {
  TempDir dir;
  fs::path root = dir.path() / "tree";
  tessera::testing::make_file_tree(root, 3000, 20, 4);
  pf::WalkOptions four;
  four.threads = 4;
  Walked w = walk_all(root.string(), four);
  // Pairs each path with its folder flag, so an entry of the wrong kind fails the comparison as a
  // missing one does.
  tessera::testing::PathSet got;
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < w.entries.size(); ++i) {
    got.insert({w.entries[i].path, w.entries[i].is_dir});
    position[w.entries[i].path] = i;
  }
  EXPECT_EQ(got, tessera::testing::filesystem_walk(root));
  for (const auto& e : w.entries) {
    // The root's own parent is not part of the walk, and looking it up with at() would throw.
    if (e.depth == 0) continue;
    std::string parent = fs::path(e.path).parent_path().string();
    ASSERT_LT(position.at(parent), position.at(e.path)) << e.path;
  }
}

TEST(ParallelWalk, HiddenEntriesAndWhatIsBelowThemNeverAppear) {
  TempDir dir;
  fs::path root = dir.path() / ".root-may-be-hidden";
  fs::create_directories(root / ".git" / "objects");
  touch(root / ".git" / "objects" / "pack");
  touch(root / ".env");
  fs::create_directories(root / "src");
  touch(root / "src" / ".hidden");
  touch(root / "src" / "main.cpp");
  Walked w = walk_all(root.string());
  // The root's name starts with a dot too, yet it is yielded: the skip applies to what is found
  // below the root.
  EXPECT_EQ(w.paths(), (std::set<std::string>{root.string(), (root / "src").string(), (root / "src" / "main.cpp").string()}));
  // Without the skip, everything appears.
  pf::WalkOptions everything;
  everything.skip_hidden = false;
  // Eight are the root, .git, objects, pack, .env, src, .hidden and main.cpp.
  EXPECT_EQ(walk_all(root.string(), everything).entries.size(), 8u);
}

TEST(ParallelWalk, CallbackKeepsAFolderButNotItsContents) {
  TempDir dir;
  fs::path root = dir.path() / "r";
  fs::create_directories(root / "node_modules" / "react");
  touch(root / "node_modules" / "react" / "index.js");
  touch(root / "node_modules" / "package.json");
  touch(root / "keep.txt");
  // Atomic because the callback may run on the walk's worker threads.
  std::atomic<int> calls{0};
  pf::WalkOptions options;
  options.process_read_dir = [&](const pf::WalkEntry&, std::vector<pf::WalkItem>& children) {
    ++calls;
    // A child may be an error instead of an entry, so it is tested before its name is read.
    // Clearing read_children keeps the entry and prevents the listing of its contents.
    for (auto& c : children)
      if (c && c->name == "node_modules") c->read_children = false;
  };
  Walked w = walk_all(root.string(), options);
  EXPECT_EQ(w.paths(),
            (std::set<std::string>{root.string(), (root / "node_modules").string(), (root / "keep.txt").string()}));
  // A third call would mean that node_modules had been listed after all.
  EXPECT_EQ(calls.load(), 2);  // once for the root alone, once for the root's listing

  // The same callback on the root itself: the walk yields the root alone.
  options.process_read_dir = [](const pf::WalkEntry&, std::vector<pf::WalkItem>& children) {
    // The root is first passed as the only child, so clearing the flag there stops the walk before
    // keep.txt is found.
    for (auto& c : children) c->read_children = false;
  };
  EXPECT_EQ(walk_all(root.string(), options).paths(), std::set<std::string>{root.string()});
}

TEST(ParallelWalk, LinksAreEntriesNeverFollowed) {
  TempDir dir;
  fs::path root = dir.path() / "r";
  fs::create_directories(root / "a");
  touch(root / "a" / "x");
  fs::create_directory_symlink(root, root / "a" / "loop");
  fs::create_directory_symlink(root / "a", root / "to-a");
  Walked w = walk_all(root.string());
  // The root, a, x and the two links. Following either link would add entries, and loop leads back
  // to the root.
  EXPECT_EQ(w.entries.size(), 5u);
  for (const auto& e : w.entries) {
    if (e.name == "loop" || e.name == "to-a") {
      EXPECT_TRUE(e.is_symlink);
      EXPECT_FALSE(e.is_dir);
    }
  }
}

TEST(ParallelWalk, RootThatIsAFileOrMissing) {
  TempDir dir;
  touch(dir.path() / "only.txt");
  Walked file = walk_all(dir.sub("only.txt"));
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.entries[0].name, "only.txt");
  EXPECT_FALSE(file.entries[0].is_dir);
  // A missing root does not fail at construction; it arrives as the single item of the walk, an
  // error.
  Walked missing = walk_all(dir.sub("nothing"));
  EXPECT_TRUE(missing.entries.empty());
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_EQ(missing.errors[0].error, std::errc::no_such_file_or_directory);
}

TEST(ParallelWalk, UnreadableFolderIsOneErrorItemAfterItsEntry) {
  TempDir dir;
  fs::path root = dir.path() / "r";
  fs::create_directories(root / "locked" / "inner");
  touch(root / "locked" / "secret.txt");
  touch(root / "open.txt");
  ::chmod((root / "locked").c_str(), 0);
  Walked w;
  {
    // Root can list a folder whatever its mode, so the walk has to run within this guard's scope
    // for the denial to occur. The result is declared outside to outlive it.
    tessera::testing::WithoutPermissionOverride as_a_user;
    w = walk_all(root.string());
  }
  ::chmod((root / "locked").c_str(), 0755);
  // The mode is restored before the checks, since a failed ASSERT returns at once and would leave
  // the folder unreadable.
  EXPECT_EQ(w.paths(),
            (std::set<std::string>{root.string(), (root / "locked").string(), (root / "open.txt").string()}));
  ASSERT_EQ(w.errors.size(), 1u);
  EXPECT_EQ(w.errors[0].path, (root / "locked").string());
  EXPECT_EQ(w.errors[0].error, std::errc::permission_denied);
}

TEST(ParallelWalk, DroppingTheWalkMidwayStopsItPromptly) {
  TempDir dir;
  tessera::testing::make_file_tree(dir.path() / "big", 10'000);
  for (int run = 0; run < 5; ++run) {
    auto walk = std::make_unique<pf::ParallelWalk>((dir.path() / "big").string());
    // The five runs take 1, 21, 41, 61 and 81 items, so the drop meets the walk at different
    // stages, with most of the tree still unread.
    for (int i = 0; i < 20 * run + 1; ++i) ASSERT_TRUE(walk->next());
    auto start = std::chrono::steady_clock::now();
    // The walk is held by pointer so that its destructor runs here, between the two clock
    // readings.
    walk.reset();
    // Only a worker that hangs would take this long; the drop takes well under 100 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

}  // namespace
