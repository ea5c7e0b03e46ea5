/*
 * Runs the name, content, path, recent and paged searches against real files and checks how their
 * results relate to the disk and to the stored documents. A recurring pattern is to note the
 * document count, change the disk, search, commit and count again, because a deletion queued by a
 * search shows in the count only after a commit. The aliases give each group of tests its own name
 * on one shared fixture, which builds a new tree and store for each test. The last test runs
 * searches from several threads while another adds and commits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/idx_store/query/search_content.h"
#include "src/idx_store/query/search_files.h"
#include "src/idx_store/query/search_paginated.h"
#include "src/idx_store/query/search_paths.h"
#include "src/idx_store/recent/recent_files.h"
#include "src/idx_store/utils/hits.h"
#include "tessera/log/log.h"
#include "tests/support/file_tree.h"
#include "tests/trovia/idx_store/query/search_fixture.h"

namespace trovia::idx_store::query {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::SearchFixture;

using SearchContent = SearchFixture;
using VanishedFiles = SearchFixture;
using DuplicatePaths = SearchFixture;
using RecentFiles = SearchFixture;
using PathSuggestions = SearchFixture;
using SearchConcurrency = SearchFixture;

// Counts by name, not path, so it also works on path suggestions, whose views carry no path.
std::size_t count_of(const std::vector<utils::FileView>& views, const std::string& name) {
  return static_cast<std::size_t>(
      std::count_if(views.begin(), views.end(), [&](const utils::FileView& v) { return v.name == name; }));
}

TEST_F(SearchContent, FindsWordsInsideDocumentsAndTextWithSnippets) {
  add_with_content("budget.docx", docx_bytes("The quarterly budget overview for the team"));
  add_with_content("minutes.txt", "meeting notes: budget approved");
  add_with_content("计划.txt", "项目预算报告");
  commit_index(*store_);

  // The two hits go into a map by name, so their relative order is left open here. Each snippet
  // starts five characters before the keyword, with "..." for the text cut off: "quarterly budget"
  // becomes "...erly budget". Nothing marks the end, because both texts run out inside the window.
  auto hits = search_content(*store_, "Budget", 50);
  ASSERT_EQ(hits.size(), 2u);
  std::map<std::string, std::optional<std::string>> snippets;
  for (const auto& v : hits) snippets[v.name] = v.content_snippet;
  EXPECT_EQ(snippets["budget.docx"], "...erly budget overview for the team");
  EXPECT_EQ(snippets["minutes.txt"], "...tes: budget approved");
  EXPECT_EQ(hits[0].abs_path.substr(0, root_.size()), root_);

  // The name search (over names and contents) shows the stored text around the
  // keyword too, the name's match first.
  auto by_name = search_files(*store_, "budget", 20, std::nullopt, std::nullopt);
  ASSERT_EQ(by_name.file_view.size(), 2u);
  EXPECT_EQ(by_name.file_view[0].name, "budget.docx");
  EXPECT_EQ(by_name.file_view[0].content_snippet, "...erly budget overview for the team");
  EXPECT_EQ(by_name.file_view[1].content_snippet, "...tes: budget approved");

  // Found through the normalisation only (pinyin of the text): no snippet.
  auto pinyin = search_content(*store_, "yusuan", 50);
  ASSERT_EQ(pinyin.size(), 1u);
  EXPECT_EQ(pinyin[0].name, "计划.txt");
  EXPECT_EQ(pinyin[0].content_snippet, std::nullopt);

  // A blank keyword must return early and quietly. The capture would show a warning if the blank
  // text were handed on and failed there.
  tessera::log::ScopedCapture capture(tessera::log::Level::Warn);
  EXPECT_TRUE(search_content(*store_, "  ", 50).empty());
  EXPECT_TRUE(capture.messages().empty());

  // A vanished file is left out and its document kept.
  const std::uint64_t before = index_document_count(*store_);
  std::filesystem::remove(path_of("minutes.txt"));
  EXPECT_THAT(names(search_content(*store_, "budget", 50)), ElementsAre("budget.docx"));
  commit_index(*store_);
  EXPECT_EQ(index_document_count(*store_), before);
}

// The name search treats a file known to be missing differently from one it cannot look at. A
// missing file takes its document along at the next commit, while a file behind a locked folder is
// merely left out of the results, because a failed look does not prove that it is gone.
TEST_F(VanishedFiles, DeletedFileLeavesTheIndexUnreadableOneStays) {
  std::filesystem::create_directories(path_of("locked"));
  testing::write_file(path_of("locked/secretive_plan.txt"), "x");
  quick_add_document(*store_, {{"secretive_plan.txt", path_of("locked/secretive_plan.txt"), false, "txt"}});
  commit_index(*store_);
  // Taken after the locked file is committed, so the single expected loss below is file_017.docx.
  const std::uint64_t before = index_document_count(*store_);

  std::filesystem::remove(path_of("file_017.docx"));
  EXPECT_EQ(count_of(search_files(*store_, "file_017", 20, std::nullopt, std::nullopt).file_view, "file_017.docx"), 0u);
  commit_index(*store_);
  EXPECT_EQ(index_document_count(*store_), before - 1);

  {
    // Permission bits do not stop a privileged process, so the folder would stay readable without
    // this guard. Its scope also covers the chmod that opens the folder again.
    tessera::testing::WithoutPermissionOverride no_override;
    ::chmod(path_of("locked").c_str(), 0);
    EXPECT_TRUE(search_files(*store_, "secretive", 20, std::nullopt, std::nullopt).file_view.empty());
    // The blank paged search also ranges over the locked file, so the count below covers both
    // kinds of search.
    EXPECT_TRUE(search_paginated(*store_, {.kw = "", .page_no = 1, .page_size = 1000}, 1000).total > 0);
    commit_index(*store_);
    EXPECT_EQ(index_document_count(*store_), before - 1);
    ::chmod(path_of("locked").c_str(), 0755);
  }
  // With the folder readable again the file turns up without being re-indexed, which shows that
  // its document survived.
  EXPECT_EQ(search_files(*store_, "secretive", 20, std::nullopt, std::nullopt).file_view.size(), 1u);
}

// Reports the given roots as removable drives whether or not the folders exist, so a test can play
// an unplugged drive by naming a folder it has not created.
class FakeDrives : public platform::DriveProvider {
 public:
  explicit FakeDrives(std::vector<std::string> roots) : roots_(std::move(roots)) {}
  std::vector<platform::Drive> drives() const override {
    std::vector<platform::Drive> out;
    for (const auto& r : roots_) out.push_back({r, platform::DriveType::Removable});
    return out;
  }

 private:
  std::vector<std::string> roots_;
};

// A file missing because its whole drive is missing must keep its document, or unplugging a stick
// would empty its part of the index. Neither the folder nor photo.jpg exists at first; creating
// just the folder then turns the same lookup into proof that the file is gone.
TEST_F(VanishedFiles, PathOnAMissingDriveKeepsItsDocuments) {
  const std::string unplugged = root_ + "/stick/";
  const std::string path = unplugged + "photo.jpg";
  quick_add_document(*store_, {{"photo.jpg", path, false, "jpg"}});
  commit_index(*store_);
  const std::uint64_t before = index_document_count(*store_);

  FakeDrives drives({"/", unplugged});
  utils::GoneCheck unplugged_check(drives);
  // Both "/" and the stick's folder are prefixes of the path, and the longer one must win. With
  // "/" chosen the drive would count as present and the document would be deleted.
  EXPECT_EQ(unplugged_check.drive_root(path), unplugged);
  EXPECT_TRUE(utils::to_file_views(*store_, {path}, unplugged_check).empty());
  commit_index(*store_);
  EXPECT_EQ(index_document_count(*store_), before);

  // Once the drive is there, the file is known to be gone.
  std::filesystem::create_directories(unplugged);
  utils::GoneCheck present_check(drives);
  EXPECT_TRUE(utils::to_file_views(*store_, {path}, present_check).empty());
  commit_index(*store_);
  EXPECT_EQ(index_document_count(*store_), before - 1);
}

TEST_F(DuplicatePaths, APathAddedTwiceIsReturnedOnceByEverySearch) {
  // The fixture has already indexed this path, so this adds a second entry for it.
  quick_add_document(*store_, {{"quokka_notes.md", path_of("quokka_notes.md"), false, "md"}});
  // This flag is shared state outside the fixture. It is set just around the two adds of the same
  // file and must be put back to false, or it would carry over into whatever runs next in the
  // process.
  REINDEXING.store(true);
  add_with_content("zebra.txt", "zebra crossing");
  add_with_content("zebra.txt", "zebra crossing");
  REINDEXING.store(false);
  commit_index(*store_);

  EXPECT_EQ(count_of(search_files(*store_, "quokka", 20, std::nullopt, std::nullopt).file_view, "quokka_notes.md"), 1u);
  EXPECT_EQ(search_paginated(*store_, {.kw = "quokka", .page_no = 1, .page_size = 20}, 20).total, 1u);
  EXPECT_EQ(count_of(search_paginated(*store_, {.kw = "", .page_no = 1, .page_size = 1000}, 1000).rows,
                     "quokka_notes.md"),
            1u);
  EXPECT_EQ(count_of(recent::search_recent_files(*store_, 1000), "quokka_notes.md"), 1u);
  EXPECT_EQ(search_content(*store_, "zebra", 50).size(), 1u);
  EXPECT_EQ(search_paths(*store_, "quokka", 20).size(), 1u);
  // The misspelt keyword reaches the file through the fuzzy step, while "quokka" is answered by
  // the parsed query, so both routes are checked for duplicates.
  EXPECT_EQ(search_paths(*store_, "qokka", 20).size(), 1u);
}

// On this system a backslash is a byte of a name: every search gives the file
// back under its own path and name, and none takes it for a vanished file.
TEST_F(DuplicatePaths, ABackslashInANameStaysInEveryResult) {
  add_with_content("back\\slash.txt", "walrus tusk");
  commit_index(*store_);
  const std::uint64_t documents = index_document_count(*store_);
  const std::string path = path_of("back\\slash.txt");
  // Finds the view by full path and then checks its name, so a backslash taken for a separator
  // fails one or the other. The ASSERT leaves only this lambda; the searches after it still run.
  auto expect_the_file = [&](const std::vector<utils::FileView>& views, const char* search) {
    const auto found = std::find_if(views.begin(), views.end(), [&](const auto& v) { return v.abs_path == path; });
    ASSERT_NE(found, views.end()) << search;
    EXPECT_EQ(found->name, "back\\slash.txt") << search;
  };
  expect_the_file(search_files(*store_, "slash", 20, std::nullopt, std::nullopt).file_view, "search_files");
  auto page = [&](std::string kw) {
    PagedSearchRequest request;
    request.kw = std::move(kw);
    request.page_no = 1;
    request.page_size = 1000;
    return search_paginated(*store_, request, 1000).rows;
  };
  expect_the_file(page("walrus"), "paginated");
  expect_the_file(page(""), "blank");
  expect_the_file(recent::search_recent_files(*store_, 1000), "recent");
  expect_the_file(search_content(*store_, "walrus", 50), "search_content");
  // Suggestions have an empty path, so this one is checked by name.
  const auto suggestions = search_paths(*store_, "slash", 20);
  EXPECT_EQ(count_of(suggestions, "back\\slash.txt"), 1u);
  // A search that mistook the file for a vanished one could have queued its deletion; the commit
  // would bring that to light.
  commit_index(*store_);
  EXPECT_EQ(index_document_count(*store_), documents);
}

// Stands in for an engine failure: a search needs the query's weight first, and this one returns
// an error instead. It holds no state, so a fresh instance serves as its clone.
class FailingQuery final : public tessera::query::Query {
 public:
  std::unique_ptr<Query> clone_boxed() const override { return std::make_unique<FailingQuery>(); }
  void debug_to(std::string& out) const override { out += "FailingQuery"; }
  tessera::Result<tessera::query::BoxedWeight> weight(const tessera::reader::Searcher&, bool) const override {
    return std::unexpected(tessera::TesseraError::system_error("disk gone"));
  }
};

// Walks down the chain of fallbacks: the main query, then the wildcard query, then the simple one.
// Each stage that fails logs one warning and hands over to the next, and when the last fails too
// the result is empty instead of an error. The exact message lists also show that no stage is
// tried twice.
TEST_F(RecentFiles, FallbacksAfterEngineErrors) {
  const FailingQuery failing;
  const auto normal = names(recent::search_recent_files(*store_, 1000));
  // Archive.TMP is the last named file, dated kBase + 10006, so it is the newest record in the
  // tree.
  ASSERT_EQ(normal.front(), "Archive.TMP");
  {
    tessera::log::ScopedCapture capture(tessera::log::Level::Warn);
    // With the default wildcard the fallback must return the same files in the same order as the
    // main query.
    EXPECT_EQ(names(recent::search_recent_files(*store_, 1000, {.main = &failing})), normal);
    EXPECT_THAT(capture.messages(), ElementsAre(HasSubstr("search_recent_files: 执行搜索失败，错误: ")));
    EXPECT_THAT(capture.messages()[0], HasSubstr("disk gone"));
  }
  {
    tessera::log::ScopedCapture capture(tessera::log::Level::Warn);
    // "(" does not parse, which forces the step from the wildcard to the simple query.
    EXPECT_THAT(names(recent::search_recent_files(*store_, 10, {.main = &failing, .wildcard = "(", .simple = "quokka"})),
                ElementsAre("quokka_notes.md"));
    EXPECT_THAT(capture.messages(), ElementsAre(HasSubstr("search_recent_files: 执行搜索失败"),
                                                "get_recent_files_fallback: 解析通配符查询失败，错误: Syntax Error"));
  }
  {
    tessera::log::ScopedCapture capture(tessera::log::Level::Warn);
    EXPECT_TRUE(recent::search_recent_files(*store_, 10, {.main = &failing, .wildcard = "(", .simple = ")"}).empty());
    EXPECT_THAT(capture.messages(), ElementsAre(HasSubstr("search_recent_files"), HasSubstr("get_recent_files_fallback"),
                                                "get_recent_files_simple: 解析简单查询失败，错误: Syntax Error"));
  }
  // At most `limit` of the 2 × limit candidates; a vanished file is left out
  // without deleting its document.
  EXPECT_EQ(recent::search_recent_files(*store_, 100).size(), 100u);
  const std::uint64_t before = index_document_count(*store_);
  std::filesystem::remove(path_of("Archive.TMP"));
  // With Archive.TMP gone, the next newest is 会议纪要.docx at kBase + 10005.
  EXPECT_EQ(names(recent::search_recent_files(*store_, 1000)).front(), "会议纪要.docx");
  commit_index(*store_);
  EXPECT_EQ(index_document_count(*store_), before);
}

TEST_F(PathSuggestions, ParsedQueryThenFuzzyPrefix) {
  struct Case {
    std::string keyword;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"quokka", {"quokka_notes.md"}},  // the parsed query
      {"qokka", {"quokka_notes.md"}},   // one missing character
      {"quokkx", {"quokka_notes.md"}},  // one wrong character
      {"quokkaa", {"quokka_notes.md"}}, // one extra character
      {"quo", {"quokka_notes.md"}},     // a prefix
      {"qoukka", {}},                   // a swap is two edits
      {"QOKKA", {}},                    // the fuzzy step compares as typed
  };
  for (const Case& c : cases) {
    auto views = search_paths(*store_, c.keyword, 20);
    EXPECT_EQ(names(views), c.names) << c.keyword;
    // A suggestion carries only the name: path, sizes, times and snippet stay empty, so callers
    // cannot open a file from it directly.
    for (const auto& v : views) EXPECT_EQ(v, (utils::FileView{"", v.name, 0, 0, 0, false, std::nullopt}));
  }
  // An empty keyword matches broadly and is cut at the limit of 20.
  EXPECT_EQ(search_paths(*store_, "", 20).size(), 20u);
  // Suggestions never look at the disk.
  std::filesystem::remove(path_of("quokka_notes.md"));
  EXPECT_THAT(names(search_paths(*store_, "quokka", 20)), ElementsAre("quokka_notes.md"));
}

// One thread adds 10 batches of 20 files and commits after each, while eight threads search the
// same store. Results may hold any number of the new files meanwhile, so only their form is
// checked until the threads have ended; the exact total comes last.
TEST_F(SearchConcurrency, SearchesRunWhileTheCrawlAddsAndCommits) {
  std::atomic<bool> crawling{true};
  std::thread crawl([&] {
    for (int batch = 0; batch < 10; ++batch) {
      std::vector<FileEntry> entries;
      for (int i = 0; i < 20; ++i) {
        std::string name = fmt::format("late_{}_{}.txt", batch, i);
        // The file must be on disk before its document is added. A name search that met the
        // document first would take the file for vanished and drop it, and the final total would
        // fall short of 200.
        testing::write_file(path_of(name), "late");
        entries.push_back({name, path_of(name), false, "txt"});
      }
      quick_add_document(*store_, std::move(entries));
      commit_index(*store_);
    }
    crawling.store(false);
  });
  std::atomic<int> malformed{0};
  // A view is well formed if its path lies under the tree, its last component equals the name, and
  // no path repeats within one result. Failures are counted in an atomic because several threads
  // report them at once.
  auto well_formed = [&](const std::vector<utils::FileView>& views) {
    std::set<std::string> seen;
    for (const auto& v : views) {
      if (!v.abs_path.starts_with(root_ + "/") || v.abs_path.substr(v.abs_path.rfind('/') + 1) != v.name ||
          !seen.insert(v.abs_path).second)
        malformed.fetch_add(1);
    }
  };
  std::vector<std::thread> searchers;
  for (int t = 0; t < 8; ++t) {
    searchers.emplace_back([&, t] {
      // At least 6 rounds take each thread through all four searches even if the crawl is already
      // over; beyond that it goes on while the crawl runs, up to 200 rounds. Adding t to the round
      // spreads the kinds, so in a given round number two of the eight threads have the same
      // search.
      for (int round = 0; round < 6 || (crawling.load() && round < 200); ++round) {
        switch ((t + round) % 4) {
          case 0: well_formed(search_paginated(*store_, {.kw = "late file", .page_no = 1, .page_size = 20}, 50).rows); break;
          case 1: well_formed(search_files(*store_, "", 30, std::nullopt, std::nullopt).file_view); break;
          case 2: well_formed(search_content(*store_, "late", 10)); break;
          // Suggestions have no path and would fail the form check, so this call only adds load.
          default: search_paths(*store_, "lat", 20); break;
        }
      }
    });
  }
  // Both joins come before the totals are read and before the locals the threads capture by
  // reference go away.
  crawl.join();
  for (auto& s : searchers) s.join();
  EXPECT_EQ(malformed.load(), 0);
  EXPECT_EQ(search_paginated(*store_, {.kw = "late", .page_no = 1, .page_size = 20}, 500).total, 200u);
}

}  // namespace
}  // namespace trovia::idx_store::query
