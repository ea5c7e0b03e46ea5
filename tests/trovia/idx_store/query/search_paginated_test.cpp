/*
 * Checks the paged search from its helpers outwards: keyword splitting and page arithmetic run as
 * plain functions, then filters, sort orders and page limits run against the fixture's indexed
 * tree. The store tests mainly use a blank keyword, which lists the whole tree, or "file", which
 * reaches the 250 filler files, so the expected counts follow from how the fixture names, sizes
 * and dates its records. Changing those constants moves the numbers here. The result limit is
 * passed explicitly except where the limit from the settings is itself being tested.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "src/idx_store/query/paged_filters.h"
#include "src/idx_store/query/search_paginated.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "src/user_setting/user_setting.h"
#include "tests/trovia/idx_store/query/search_fixture.h"

namespace trovia::idx_store::query {
namespace {

using testing::kBase;
using testing::SearchFixture;

using SearchPaginated = SearchFixture;

constexpr std::uint64_t kAll = 1000;  // max_search_results that lets every document in

// Commas, spaces and the ideographic space U+3000 all separate keywords. The pieces are lowercased
// into a set, so "Tmp tmp,TMP" leaves one entry, and separators alone leave an empty set instead
// of one empty keyword.
TEST(PagedFilters, SplitQueryKeywords) {
  EXPECT_EQ(split_query_keywords("PDF, docx"), (std::set<std::string>{"pdf", "docx"}));
  EXPECT_EQ(split_query_keywords(" ,,\u3000, "), std::set<std::string>{});
  EXPECT_EQ(split_query_keywords("Tmp tmp,TMP"), std::set<std::string>{"tmp"});
}

TEST(PagedFilters, PageRangeNeverOverflows) {
  struct Case {
    std::uint64_t page_no, page_size, total, served, first, end;
  };
  // A page starts at (page_no - 1) * page_size and its end is capped at the total: page 3 of 20
  // over 57 rows is 40 to 57. Page 4 gives first 60 and end 57, so callers must take first >= end
  // as an empty page and never subtract blindly. Page 0 is served as page 1, and the product of
  // two huge values stops at UINT64_MAX instead of wrapping to a small offset.
  const std::vector<Case> cases = {
      {0, 20, 57, 1, 0, 20},  {1, 20, 57, 1, 0, 20},   {3, 20, 57, 3, 40, 57},
      {4, 20, 57, 4, 60, 57}, {2, 0, 57, 2, 0, 0},     {UINT64_MAX, UINT64_MAX, 5, UINT64_MAX, UINT64_MAX, 5},
  };
  for (const Case& c : cases) {
    PageRange r = page_range(c.page_no, c.page_size, c.total);
    EXPECT_EQ(r.page_no, c.served);
    EXPECT_EQ(r.first, c.first) << c.page_no << " " << c.page_size;
    EXPECT_EQ(r.end, c.end) << c.page_no << " " << c.page_size;
  }
}

TEST_F(SearchPaginated, FilterTable) {
  struct Case {
    std::string what;
    std::function<void(PagedSearchRequest&)> set;
    std::function<bool(const utils::FileView&)> kept;
  };
  // Restates the extension rule independently of the index: the text after the last dot,
  // lowercased, must be in the list. A record without an extension passes whatever the list holds,
  // which is why folders survive an inclusion filter, even an empty one.
  auto ext_is = [](std::vector<std::string_view> exts) {
    return [exts](const utils::FileView& v) {
      std::string ext(v.name.find('.') == std::string::npos ? "" : v.name.substr(v.name.rfind('.') + 1));
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (ext.empty()) return true;
      for (auto e : exts)
        if (ext == e) return true;
      return false;
    };
  };
  const std::vector<Case> cases = {
      {"no filter", [](auto&) {}, [](const auto&) { return true; }},
      {"extensions PDF and docx", [](auto& r) { r.ext_opt = "PDF, docx"; }, ext_is({"pdf", "docx"})},
      {"an empty inclusion set keeps only records without extension", [](auto& r) { r.ext_opt = ","; },
       ext_is({})},
      {"exclusion of tmp", [](auto& r) { r.exclude_ext_opt = "tmp"; },
       [](const auto& v) { return v.name != "Archive.TMP"; }},
      {"an empty exclusion set excludes nothing", [](auto& r) { r.exclude_ext_opt = " "; },
       [](const auto&) { return true; }},
      {"folders only", [](auto& r) { r.is_dir_opt = true; }, [](const auto& v) { return v.is_dir; }},
      {"files only", [](auto& r) { r.is_dir_opt = false; }, [](const auto& v) { return !v.is_dir; }},
      {"modified from, inclusive", [](auto& r) { r.modified_time_start = kBase + 100; },
       [](const auto& v) { return v.mod_at >= kBase + 100; }},
      {"modified up to, inclusive", [](auto& r) { r.modified_time_end = kBase + 100; },
       [](const auto& v) { return v.mod_at <= kBase + 100; }},
      {"size from, inclusive", [](auto& r) { r.size_min = 1000; }, [](const auto& v) { return v.size >= 1000; }},
      {"size up to, inclusive", [](auto& r) { r.size_max = 1000; }, [](const auto& v) { return v.size <= 1000; }},
  };
  PagedSearchRequest everything{.kw = "", .page_no = 1, .page_size = 1000};
  const auto all = search_paginated(*store_, everything, kAll).rows;
  // 250 filler files, 30 numbered folders, Projects and 项目, and 7 named files make 289 records,
  // which fits both the page size and the limit of 1000. If this failed, the expectations filtered
  // from `all` below would be incomplete.
  ASSERT_EQ(all.size(), testing::kFillerFiles + testing::kFillerFolders + 2 + testing::kNamedFiles.size());
  for (const Case& c : cases) {
    PagedSearchRequest request = everything;
    c.set(request);
    auto result = search_paginated(*store_, request, kAll);
    // The expected names are taken from `all` in its own order, so a filter that kept the right
    // rows but reordered them would fail too. The fixture gives each record a different
    // modification time, so no ties blur that order.
    std::vector<std::string> expected;
    for (const auto& v : all)
      if (c.kept(v)) expected.push_back(v.name);
    EXPECT_EQ(result.total, expected.size()) << c.what;
    EXPECT_EQ(SearchFixture::names(result.rows), expected) << c.what;
  }
  // Bounds keep the record equal to them and drop it one unit further.
  auto count = [&](auto set) {
    PagedSearchRequest request = everything;
    set(request);
    return search_paginated(*store_, request, kAll).total;
  };
  // Only file_100 was modified at kBase + 100, and only it holds 100 * 10 = 1000 bytes. Crossed
  // time bounds must give an empty result, and 1001 to 1009 falls between two filler sizes.
  EXPECT_EQ(count([](auto& r) { r.modified_time_start = r.modified_time_end = kBase + 100; }), 1u);
  EXPECT_EQ(count([](auto& r) { r.modified_time_start = kBase + 100, r.modified_time_end = kBase + 99; }), 0u);
  EXPECT_EQ(count([](auto& r) { r.size_min = r.size_max = 1000; }), 1u);
  EXPECT_EQ(count([](auto& r) { r.size_min = 1001, r.size_max = 1009; }), 0u);
  // With a keyword the kind is the search's business; the ext filter still runs.
  PagedSearchRequest keyword{.kw = "file", .page_no = 1, .page_size = 1000, .ext_opt = "md"};
  auto md = search_paginated(*store_, keyword, kAll);
  EXPECT_EQ(md.total, testing::kFillerFiles / 5);
}

TEST_F(SearchPaginated, SortTable) {
  struct Case {
    std::optional<std::string> field, order;
    std::function<bool(const utils::FileView&, const utils::FileView&)> in_order;
  };
  auto size_asc = [](const auto& a, const auto& b) { return a.size <= b.size; };
  auto size_desc = [](const auto& a, const auto& b) { return a.size >= b.size; };
  auto mod_asc = [](const auto& a, const auto& b) { return a.mod_at <= b.mod_at; };
  auto mod_desc = [](const auto& a, const auto& b) { return a.mod_at >= b.mod_at; };
  // Field and order are matched exactly: "ASC" counts as descending, and "Size" is an unknown
  // field. With a blank keyword, an unknown or absent field falls back to newest first, and the
  // requested "asc" is then ignored.
  const std::vector<Case> cases = {
      {"size", "asc", size_asc},          {"size", "ASC", size_desc},
      {"size", std::nullopt, size_desc},  {"modifiedTime", "asc", mod_asc},
      {"modifiedTime", "desc", mod_desc}, {"Size", "asc", mod_desc},
      {std::nullopt, "asc", mod_desc},
  };
  for (const Case& c : cases) {
    PagedSearchRequest request{.kw = "", .page_no = 1, .page_size = 1000, .is_dir_opt = false,
                               .sort_field = c.field, .sort_order = c.order};
    auto rows = search_paginated(*store_, request, kAll).rows;
    ASSERT_GT(rows.size(), 100u);
    for (std::size_t i = 1; i < rows.size(); ++i)
      ASSERT_TRUE(c.in_order(rows[i - 1], rows[i])) << c.field.value_or("-") << " " << c.order.value_or("-") << " at " << i;
  }
  // A keyword without a known sort keeps the search's relevance order.
  PagedSearchRequest relevance{.kw = "file_017", .page_no = 1, .page_size = 5, .sort_field = "name"};
  EXPECT_EQ(search_paginated(*store_, relevance, kAll).rows.front().name, "file_017.docx");
}

TEST_F(SearchPaginated, Paging) {
  // Sorting by ascending size makes the page contents predictable, since filler file i holds i *
  // 10 bytes.
  PagedSearchRequest request{.kw = "file", .page_no = 1, .page_size = 20, .sort_field = "size", .sort_order = "asc"};
  auto first = search_paginated(*store_, request);  // max_search_results from the settings: 100 by default
  request.page_no = 0;
  auto zero = search_paginated(*store_, request);
  EXPECT_EQ(first.page_no, 1u);
  EXPECT_EQ(zero.page_no, 1u);
  EXPECT_EQ(SearchFixture::names(zero.rows), SearchFixture::names(first.rows));
  EXPECT_EQ(first.total, 100u);
  EXPECT_EQ(first.tokenized, tokenization::tokenize_keyword(*store_->segmenter, "file"));

  // Page 6 of 20 raises the limit to 120, so the page is full.
  request.page_no = 6;
  auto sixth = search_paginated(*store_, request);
  EXPECT_EQ(sixth.total, 120u);
  EXPECT_EQ(sixth.rows.size(), 20u);

  // The last, partial page, and one past the end.
  request.page_no = 13;
  auto last = search_paginated(*store_, request, 250);
  EXPECT_EQ(last.total, 250u);
  EXPECT_EQ(last.rows.size(), 10u);
  EXPECT_EQ(last.rows.back().size, 2490u);
  request.page_no = 14;
  auto past = search_paginated(*store_, request, 250);
  EXPECT_EQ(past.total, 250u);
  EXPECT_TRUE(past.rows.empty());
  EXPECT_EQ(past.page_no, 14u);

  request.page_size = 0;
  request.page_no = 2;
  EXPECT_TRUE(search_paginated(*store_, request, 250).rows.empty());
  // The largest page size and number do not wrap the limit.
  request.page_size = UINT64_MAX;
  request.page_no = UINT64_MAX;
  // Even with a limit of 0, the requested page raises the limit, and the product must saturate: a
  // wrapped one would cut the total below 250. The JSON must also carry both numbers as full
  // unsigned 64-bit values.
  auto huge = search_paginated(*store_, request, 0);
  EXPECT_EQ(huge.total, testing::kFillerFiles);
  EXPECT_TRUE(huge.rows.empty());
  EXPECT_THAT(utils::serialize_paged_search_result(huge),
              ::testing::StartsWith(R"({"page_no":18446744073709551615,"page_size":18446744073709551615,)"
                                    R"("total":250,"rows":[],)"));
}

}  // namespace
}  // namespace trovia::idx_store::query
