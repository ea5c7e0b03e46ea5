// The search commands over the search service's fixture index: each reply is
// the service's own result in its JSON, reached through the argument keys of
// the front end.
#include "src/ui/search_commands.h"

#include <gtest/gtest.h>

#include "src/idx_store/query/search_content.h"
#include "src/idx_store/query/search_files.h"
#include "src/idx_store/query/search_paginated.h"
#include "src/idx_store/query/search_paths.h"
#include "src/ui/command_table.h"
#include "tessera/json/reader.h"
#include "tessera/log/log.h"
#include "tests/trovia/idx_store/query/search_fixture.h"
#include "tests/trovia/ui/command_fixture.h"

namespace trovia::ui {
namespace {

namespace query = idx_store::query;
namespace json = tessera::json;

// Puts a command environment on top of the search service's fixture, so a command and a direct
// query can run over the same index and be compared.
class SearchCommands : public idx_store::testing::SearchFixture {
 protected:
  // The base goes first because it prepares the index. The lambda looks up store_ only when a
  // command asks for it.
  void SetUp() override {
    SearchFixture::SetUp();
    env_.index_store = [this]() -> idx_store::IndexStore& { return *store_; };
  }

  // Finds the command in the real table and runs its body directly, so a name that is not
  // registered fails the test. The checks are non-fatal because gtest's ASSERT macros need a
  // function returning void.
  CommandReply call(std::string_view name, std::string_view args) {
    for (const Command& c : command_table()) {
      if (c.name == name) {
        auto value = json::parse(args);
        EXPECT_TRUE(value.has_value()) << args;
        return c.body(env_, Args(value ? *value : json::Value(), name));
      }
    }
    ADD_FAILURE() << "no command " << name;
    return reply_error("no such command");
  }
  std::string ok(std::string_view name, std::string_view args) {
    CommandReply r = call(name, args);
    // The streamed text is evaluated only when the check fails, so r.error() is not touched on a
    // reply that has a value.
    EXPECT_TRUE(r.has_value()) << name << " " << args << " -> " << r.error();
    return r.value_or("<error>");
  }
  // The write guard is a temporary and ends with the statement, so the next command can take the
  // lock.
  void set_max_results(std::uint64_t n) { settings_value_.write()->max_search_results = n; }

  // The order of these three members matters: the settings path comes from the folder, and the
  // environment is built on the settings. They are destroyed in reverse.
  tessera::testing::TempDir settings_dir_{"trovia-ui-search"};
  user_setting::LazyUserSetting settings_value_{settings_dir_.sub("preference.json")};
  CommandEnv env_{settings_value_, std::make_shared<platform::MemoryCredentialStore>()};
};

TEST_F(SearchCommands, RepliesAreTheServiceResultsInTheirJson) {
  // An unusual limit, so that equal results below show that the commands pass the setting on to
  // the service.
  set_max_results(7);
  add_with_content("minutes.txt", "quarterly minutes about the quokka budget");
  idx_store::commit_index(*store_);

  const std::string report = ok("search", R"({"kw":"report"})");
  // Checked besides the comparison, since two empty results would also be equal.
  EXPECT_NE(report.find(R"("name":"report (final).docx")"), std::string::npos) << report;
  EXPECT_EQ(report, idx_store::utils::serialize_search_result(query::search_files(*store_, "report", 7, {}, {})));
  EXPECT_EQ(ok("search", R"({"kw":"file","isDirOpt":false,"extOpt":"md"})"),
            idx_store::utils::serialize_search_result(query::search_files(*store_, "file", 7, false, "md")));
  // An empty keyword searches "*"; a blank one goes as it is.
  EXPECT_EQ(ok("search", R"({"kw":""})"),
            idx_store::utils::serialize_search_result(query::search_files(*store_, "*", 7, {}, {})));
  EXPECT_EQ(ok("search", R"({"kw":" ","isDirOpt":null})"),
            idx_store::utils::serialize_search_result(query::search_files(*store_, " ", 7, {}, {})));
  const std::string content = ok("search_content", R"({"kw":"quokka"})");
  EXPECT_NE(content.find(R"("name":"minutes.txt")"), std::string::npos) << content;
  // Content search has a fixed limit of 50 and suggestions one of 20; the setting of 7 plays no
  // part in either.
  EXPECT_EQ(content, ui::testing::file_views_json(query::search_content(*store_, "quokka", 50)));
  EXPECT_EQ(ok("suggest", R"({"kw":"file"})"), ui::testing::file_views_json(query::search_paths(*store_, "file", 20)));

  // The same request is built by hand and as JSON keys below. Options left out there must stay
  // unset here, and the extra unknownKey must be ignored rather than rejected.
  query::PagedSearchRequest request;
  request.kw = "file";
  request.page_no = 2;
  request.page_size = 5;
  request.exclude_ext_opt = "jpg";
  request.modified_time_start = idx_store::testing::kBase + 20;
  request.size_max = 2000;
  request.sort_field = "size";
  request.sort_order = "desc";
  EXPECT_EQ(ok("search_local_paginated",
               fmt::format(R"({{"kw":"file","pageNo":2,"pageSize":5,"excludeExtOpt":"jpg","modifiedTimeStart":{},)"
                           R"("sizeMax":2000,"sortField":"size","sortOrder":"desc","unknownKey":1}})",
                           idx_store::testing::kBase + 20)),
            idx_store::utils::serialize_paged_search_result(query::search_paginated(*store_, request, 7)));
}

TEST_F(SearchCommands, LimitsAndLogLines) {
  set_max_results(3);
  tessera::log::ScopedCapture capture(tessera::log::Level::Info);
  auto result = json::parse(ok("search", R"({"kw":"file"})"));
  ASSERT_TRUE(result.has_value());
  // The search stops at the setting of 3, while the suggestions below still give 20.
  EXPECT_EQ(result->find("file_view")->items().size(), 3u);
  auto suggestions = json::parse(ok("suggest", R"({"kw":"file"})"));
  ASSERT_TRUE(suggestions.has_value());
  EXPECT_EQ(suggestions->items().size(), 20u);  // whatever the setting holds
  auto page = json::parse(ok("search_local_paginated", R"({"kw":"file","pageNo":0,"pageSize":4})"));
  ASSERT_TRUE(page.has_value());
  // Page 0 is answered as page 1, but the log line below shows the 0 that was asked for.
  EXPECT_EQ(page->find("page_no")->as_u64(), 1u);
  ok("search_content", R"({"kw":"名字"})");

  std::vector<std::string> ui_lines;
  // Other parts may log at Info during a search, so only lines with the commands' own target are
  // compared. Their order is the order of the calls above.
  for (const auto& line : capture.appender().lines()) {
    if (line.target == kLogTarget) ui_lines.push_back(line.message);
  }
  EXPECT_EQ(ui_lines, (std::vector<std::string>{"search kw :file", "suggest kw :file",
                                                "search_local_paginated kw:file, page_no:0, page_size:4",
                                                "search_content kw :名字"}));
}

TEST_F(SearchCommands, BadArgumentsAreRejectedBeforeAnythingIsLogged) {
  tessera::log::ScopedCapture capture(tessera::log::Level::Info);
  // The rows cover null for a required key, a wrong type for an optional one, a missing keyword, a
  // missing page size, and a negative or fractional number where an unsigned integer is needed.
  const std::pair<const char*, const char*> rows[] = {
      {"search", R"({"kw":null})"},
      {"search", R"({"kw":"a","isDirOpt":"yes"})"},
      {"suggest", "{}"},
      {"search_local_paginated", R"({"kw":"a","pageNo":1})"},
      {"search_local_paginated", R"({"kw":"a","pageNo":1,"pageSize":-5})"},
      {"search_local_paginated", R"({"kw":"a","pageNo":1,"pageSize":5,"sizeMin":1.5})"},
      {"search_local_paginated", R"({"kw":"a","pageNo":1,"pageSize":5,"sortOrder":1})"},
  };
  for (const auto& [command, args] : rows) {
    CommandReply r = call(command, args);
    ASSERT_FALSE(r.has_value()) << command << " " << args;
    EXPECT_NE(r.error().find("invalid args"), std::string::npos) << r.error();
  }
  // The log line comes after the arguments are read, so a rejected call leaves no trace at Info or
  // above.
  EXPECT_TRUE(capture.messages().empty());
}

}  // namespace
}  // namespace trovia::ui
