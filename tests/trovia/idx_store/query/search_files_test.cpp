/*
 * Runs searches against the fixture's store along two roads. A keyword is tokenised and parsed,
 * with an escaped form searched when the query grammar refuses it; a blank keyword, empty or
 * whitespace only, lists documents by modification time. Both take the same optional folder and
 * extension filters and a limit. The exact counts rest on the fixture's filler files, filler
 * folders and named entries, so changing that data changes the numbers here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/idx_store/query/keyword_query.h"
#include "src/idx_store/query/search_files.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "tessera/log/log.h"
#include "tests/trovia/idx_store/query/search_fixture.h"

namespace trovia::idx_store::query {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Not;
using testing::SearchFixture;

using SearchFiles = SearchFixture;

TEST_F(SearchFiles, KeywordRoadFindsNamesByPartCaseChineseWordPinyinAndInitials) {
  struct Case {
    std::string keyword;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"notes", "ReadMe2024Notes.txt"},   // a part of the name
      {"readMe", "ReadMe2024Notes.txt"},  // the query's case split meets the name's
      {"管理", "文件管理.txt"},           // a Chinese word
      {"wenjian", "文件管理.txt"},        // its pinyin
      {"wj", "文件管理.txt"},             // its initials
      {"报告", "Q3报告final.pdf"},        // a word inside mixed text
      {"report (final", "report (final).docx"},  // refused by the grammar, found escaped
      {"file_017", "file_017.docx"},
  };
  for (const Case& c : cases) {
    auto result = search_files(*store_, c.keyword, 20, std::nullopt, std::nullopt);
    EXPECT_THAT(names(result.file_view), Contains(c.name)) << c.keyword;
    // The returned tokens are those of the original keyword, also when the grammar refused it and
    // the escaped form was searched.
    EXPECT_EQ(result.tokenized, tokenization::tokenize_keyword(*store_->segmenter, c.keyword));
  }
  auto exact = search_files(*store_, "ReadMe2024Notes.txt", 5, std::nullopt, std::nullopt);
  ASSERT_FALSE(exact.file_view.empty());
  const auto& first = exact.file_view.front();
  EXPECT_EQ(first.name, "ReadMe2024Notes.txt");
  EXPECT_EQ(first.abs_path, path_of("ReadMe2024Notes.txt"));
  EXPECT_EQ(first.mod_at, testing::kBase + 10000);
  EXPECT_EQ(first.size, 5u);
  EXPECT_FALSE(first.is_dir);
  EXPECT_EQ(first.content_snippet, std::nullopt);  // a name-only document has no text
}

TEST_F(SearchFiles, SyntaxRefusalIsWarnedOncePerKeyword) {
  tessera::log::ScopedCapture capture(tessera::log::Level::Warn);
  // No other test here searches for this keyword, so its first refusal falls inside the capture;
  // the two repeats must add no warning.
  for (int i = 0; i < 3; ++i) search_files(*store_, "budget (draft", 20, std::nullopt, std::nullopt);
  const std::vector<std::string> messages = capture.messages();
  auto warned = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.find("budget (draft") != std::string::npos;
  });
  EXPECT_EQ(warned, 1);
  // Each syntax character becomes one blank and the operators turn into lower case, which makes
  // them plain words. The closing quote, the caret and the blank after them give the three blanks
  // before "not".
  EXPECT_EQ(escape_query_syntax("a (b AND \"c\"^ NOT d:e"), "a  b and  c   not d e");
}

TEST_F(SearchFiles, KindAndExtensionClauses) {
  auto files = search_files(*store_, "file folder", 500, false, std::nullopt);
  ASSERT_FALSE(files.file_view.empty());
  EXPECT_THAT(files.file_view, Each(::testing::Field(&utils::FileView::is_dir, false)));
  auto dirs = search_files(*store_, "file folder", 500, true, std::nullopt);
  EXPECT_EQ(dirs.file_view.size(), testing::kFillerFolders);
  EXPECT_THAT(dirs.file_view, Each(::testing::Field(&utils::FileView::is_dir, true)));

  auto upper = search_files(*store_, "file", 500, std::nullopt, "PDF");
  auto lower = search_files(*store_, "file", 500, std::nullopt, "pdf");
  // One filler file in five is a pdf, and the extension filter ignores case.
  EXPECT_EQ(upper.file_view.size(), testing::kFillerFiles / 5);
  EXPECT_EQ(names(upper.file_view), names(lower.file_view));
  for (const auto& v : upper.file_view) EXPECT_TRUE(v.name.ends_with(".pdf")) << v.name;

  // An extension that the grammar refuses empties the result instead of dropping the filter, for
  // the blank keyword below as well.
  auto refused = search_files(*store_, "file", 20, std::nullopt, "(pdf");
  EXPECT_TRUE(refused.file_view.empty());
  EXPECT_EQ(refused.tokenized, "");
  auto refused_blank = search_files(*store_, "  ", 20, std::nullopt, "(pdf");
  EXPECT_TRUE(refused_blank.file_view.empty());
}

void expect_newest_first(const std::vector<utils::FileView>& views) {
  // Equal times pass, and a list of fewer than two views passes unchecked, so callers also test
  // the size.
  for (std::size_t i = 1; i < views.size(); ++i) EXPECT_GE(views[i - 1].mod_at, views[i].mod_at) << views[i].name;
}

TEST_F(SearchFiles, BlankRoadListsNewestFirst) {
  auto all = search_files(*store_, " \t", 1000, std::nullopt, std::nullopt);
  // The 2 counts the named folders 项目 and Projects.
  ASSERT_EQ(all.file_view.size(), testing::kFillerFiles + testing::kFillerFolders + 2 + testing::kNamedFiles.size());
  EXPECT_EQ(all.file_view.front().name, "Archive.TMP");
  expect_newest_first(all.file_view);
  EXPECT_EQ(all.tokenized, "");

  // Only the collector's 2 × limit candidates are sorted.
  auto few = search_files(*store_, "", 3, std::nullopt, std::nullopt);
  // With a limit of 3 only 6 candidates are sorted, so the test asks for order among the three and
  // not for the newest of the whole store.
  EXPECT_EQ(few.file_view.size(), 3u);
  expect_newest_first(few.file_view);

  auto pdfs = search_files(*store_, "", 60, false, "pdf");
  // The extra one is Q3报告final.pdf. ASSERT stops the test here so that the indexing below stays
  // within the list.
  ASSERT_EQ(pdfs.file_view.size(), testing::kFillerFiles / 5 + 1);
  EXPECT_EQ(pdfs.file_view[0].name, "Q3报告final.pdf");
  EXPECT_EQ(pdfs.file_view[1].name, "file_246.pdf");
  expect_newest_first(pdfs.file_view);
  auto dirs = search_files(*store_, "", 40, true, std::nullopt);
  ASSERT_EQ(dirs.file_view.size(), testing::kFillerFolders + 2);
  EXPECT_THAT(names(dirs.file_view), ::testing::IsSupersetOf({"项目", "Projects"}));
  EXPECT_EQ(dirs.file_view[0].name, "项目");
  EXPECT_EQ(dirs.file_view[1].name, "Projects");
}

TEST_F(SearchFiles, LimitsSaturateAndNeverWrap) {
  auto all = search_files(*store_, "file", UINT64_MAX, std::nullopt, std::nullopt);
  EXPECT_EQ(all.file_view.size(), testing::kFillerFiles);
  auto none = search_files(*store_, "file", 0, std::nullopt, std::nullopt);
  EXPECT_TRUE(none.file_view.empty());
  // This limit is 2^63; doubled for the candidates it would wrap to 0 in 64 bits, so the doubling
  // has to saturate.
  auto recent = search_files(*store_, "", UINT64_MAX / 2 + 1, std::nullopt, std::nullopt);
  EXPECT_EQ(recent.file_view.size(),
            testing::kFillerFiles + testing::kFillerFolders + 2 + testing::kNamedFiles.size());
}

}  // namespace
}  // namespace trovia::idx_store::query
