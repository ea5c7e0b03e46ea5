#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>

#include "src/idx_store/utils/content_snippet.h"
#include "src/idx_store/utils/hits.h"
#include "src/idx_store/utils/file_view.h"
#include "src/idx_store/utils/text.h"
#include "tests/support/temp_dir.h"

namespace trovia::idx_store::utils {
namespace {

FileView sample_view() {
  return FileView{"C:/文档/报告 \"终稿\".docx", "报告 \"终稿\".docx", 1700000000, 1700000123, 4096, false, std::nullopt};
}

TEST(ResultJson, FileViewSearchResultAndPagedResultByteForByte) {
  FileView with_snippet{"/home/u/notes", "notes", 0, 5, 0, true, std::string("...line\none...")};
  tessera::json::Writer w;
  serialize_file_view(sample_view(), w);
  EXPECT_EQ(w.take(),
            R"({"abs_path":"C:/文档/报告 \"终稿\".docx","name":"报告 \"终稿\".docx","created_at":1700000000,)"
            R"("mod_at":1700000123,"size":4096,"is_dir":false,"content_snippet":null})");

  EXPECT_EQ(serialize_search_result(SearchResult{{sample_view(), with_snippet}, "报告 報告"}),
            R"({"file_view":[{"abs_path":"C:/文档/报告 \"终稿\".docx","name":"报告 \"终稿\".docx",)"
            R"("created_at":1700000000,"mod_at":1700000123,"size":4096,"is_dir":false,"content_snippet":null},)"
            R"({"abs_path":"/home/u/notes","name":"notes","created_at":0,"mod_at":5,"size":0,"is_dir":true,)"
            R"("content_snippet":"...line\none..."}],"tokenized":"报告 報告"})");

  EXPECT_EQ(serialize_paged_search_result(PagedSearchResult{1, 20, 0, {}, "   "}),
            R"({"page_no":1,"page_size":20,"total":0,"rows":[],"tokenized":"   "})");
  EXPECT_EQ(serialize_paged_search_result(PagedSearchResult{3, 1, 7, {with_snippet}, "x x"}),
            R"({"page_no":3,"page_size":1,"total":7,"rows":[{"abs_path":"/home/u/notes","name":"notes",)"
            R"("created_at":0,"mod_at":5,"size":0,"is_dir":true,"content_snippet":"...line\none..."}],)"
            R"("tokenized":"x x"})");
}

TEST(ResultJson, TimesBeforeTheEpochAreZero) {
  platform::FileMetadata m;
  m.created = std::chrono::system_clock::time_point(std::chrono::seconds(-86400));
  m.modified = std::chrono::system_clock::time_point(std::chrono::milliseconds(-1));
  m.size = 9;
  FileView v = file_view_from_metadata("/a/b.txt", m);
  EXPECT_EQ(v.created_at, 0u);
  EXPECT_EQ(v.mod_at, 0u);
  EXPECT_EQ(v.name, "b.txt");
  EXPECT_EQ(v.size, 9u);
}

TEST(ContentSnippet, Table) {
  const std::string thousand = std::string(500, 'a') + "X" + std::string(499, 'b');
  const std::string ten = "0123456789";
  struct Case {
    std::string content;
    std::string keyword;
    std::optional<std::string> snippet;
  };
  const std::vector<Case> cases = {
      {"Hello World", "world", "...ello World"},
      // match at character 5: the window starts at 0, no leading mark
      {"01234match", "MATCH", "01234match"},
      // match at 6: leading mark
      {"012345match", "match", "...12345match"},
      // the only match in the middle of 1000 characters: characters 495..644, both marks
      {thousand, "x", "..." + std::string(5, 'a') + "X" + std::string(144, 'b') + "..."},
      // a window that reaches exactly the last character has no trailing mark
      {std::string(150, 'q'), "q", std::string(150, 'q')},
      {std::string(151, 'q'), "q", std::string(150, 'q') + "..."},
      // the first word found decides; later words are not tried
      {"only bar here", "foo bar", "only bar here"},
      {"bar first, then foo", "foo bar", "...then foo"},
      // capitals in the keyword find small letters; the stored letters are shown
      {"SmallCaps here", "smallcaps", "SmallCaps here"},
      // blanks at the window's ends are trimmed before the marks; inner line breaks stay
      {"  \n key\nword  \n ", "key", "key\nword"},
      // multi-byte text: positions count characters
      {"这是一个关于文件搜索的测试文本", "搜索", "...个关于文件搜索的测试文本"},
      {ten + "ÄÖÜ" + ten, "öü", "...6789ÄÖÜ0123456789"},
      {"", "a", std::nullopt},
      {"text", "", std::nullopt},
      {"text", " \t\u3000 ", std::nullopt},
      {"text", "nowhere", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_content_snippet(c.content, c.keyword), c.snippet) << c.content << " / " << c.keyword;
  }
}

TEST(ContentSnippet, LowercasingThatLengthensTheTextNeverSlicesPastTheEnd) {
  // İ lowercases to two characters, so positions in the lowered text run ahead
  // of the content's: ten of them put the match past the end of the content.
  std::string content;
  for (int i = 0; i < 10; ++i) content += "İ";
  content += "ab";
  EXPECT_EQ(make_content_snippet(content, "b"), std::nullopt);
  // With fewer of them the window is shifted but stays inside the text.
  EXPECT_EQ(make_content_snippet("İİxyz", "z"), "...İxyz");
}

TEST(RecordText, ExtensionsTrimmingAndSplitting) {
  const std::vector<std::pair<std::string, std::string>> extensions = {
      {"/a/b.PDF", "PDF"}, {"/a/.tmp", ""},    {"/a/tmp", ""},       {"/a/x.tar.gz", "gz"},
      {"/a/b.", ""},       {"/a/..", ""},      {"/a.b/c", ""},       {"report.docx", "docx"},
      {"/a/.b.c", "c"},    {"/数据/表.XLSX", "XLSX"},
  };
  for (const auto& [path, ext] : extensions) EXPECT_EQ(record_extension(path), ext) << path;

  EXPECT_EQ(trim_white_space("\u3000 a b\t\u00A0"), "a b");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(split_white_space("  foo\u3000bar \t baz "), (std::vector<std::string_view>{"foo", "bar", "baz"}));
  EXPECT_EQ(unicode_lowercase("ÄBC Ω"), "äbc ω");
  EXPECT_EQ(saturating_mul(UINT64_MAX, 3), UINT64_MAX);
  EXPECT_EQ(saturating_mul(1u << 20, 1u << 20), std::uint64_t{1} << 40);
  EXPECT_EQ(saturating_add(UINT64_MAX - 1, 5), UINT64_MAX);
}

TEST(NewestFirst, EqualTimesKeepTheirOrderAndMissingPathsGoLast) {
  tessera::testing::TempDir dir("trovia-newest");
  auto make = [&](const std::string& name, std::int64_t seconds, long nanos) {
    const std::string path = dir.sub(name);
    std::ofstream(path) << name;
    struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  };
  const std::string old_file = make("old", 1'000, 0);
  const std::string fine_a = make("a", 2'000, 500);  // later than b by half a microsecond
  const std::string fine_b = make("b", 2'000, 0);
  const std::string same_c = make("c", 3'000, 0);
  const std::string same_d = make("d", 3'000, 0);
  const std::string gone = dir.sub("gone");

  EXPECT_TRUE(path_newer_than(fine_a, fine_b));
  EXPECT_FALSE(path_newer_than(fine_b, fine_a));
  EXPECT_FALSE(path_newer_than(same_c, same_d));
  EXPECT_FALSE(path_newer_than(same_d, same_c));
  EXPECT_TRUE(path_newer_than(old_file, gone));

  std::vector<std::string> paths = {gone, old_file, same_d, fine_b, same_c, fine_a};
  sort_newest_first(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{same_d, same_c, fine_a, fine_b, old_file, gone}));
  EXPECT_EQ(collect_recent_hits(paths, 2), (std::vector<std::string>{same_d, same_c}));
  EXPECT_EQ(collect_recent_hits(paths, 100).size(), 6u);
}

// The engine ranks equal scores by document address, which changes as files are
// re-added: ordered by path, the pages of one query stay apart while the index changes.
// A score that does not compare (NaN) stays where it is and ends its run.
TEST(SearchHits, EqualScoresGoByPathAndNoHitPassesAnotherScore) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto hit = [](float score, std::string path) {
    ScoredView h{score, {}};
    h.view.abs_path = std::move(path);
    return h;
  };
  auto paths = [](const std::vector<FileView>& views) {
    std::vector<std::string> out;
    for (const FileView& v : views) out.push_back(v.abs_path);
    return out;
  };
  struct Case {
    std::string what;
    std::vector<ScoredView> hits;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"one run of equal scores", {hit(2, "/c"), hit(2, "/a"), hit(2, "/b")}, {"/a", "/b", "/c"}},
      {"runs keep their order", {hit(3, "/z"), hit(3, "/y"), hit(2, "/b"), hit(1, "/a")}, {"/y", "/z", "/b", "/a"}},
      {"equal scores apart are two runs", {hit(2, "/d"), hit(1, "/a"), hit(2, "/c")}, {"/d", "/a", "/c"}},
      {"NaN ends a run", {hit(2, "/b"), hit(nan, "/n"), hit(2, "/c"), hit(2, "/a")}, {"/b", "/n", "/a", "/c"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths(collect_search_hits(c.hits)), c.expected) << c.what;
}

}  // namespace
}  // namespace trovia::idx_store::utils
