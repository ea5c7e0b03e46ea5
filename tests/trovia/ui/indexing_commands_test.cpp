#include "src/ui/indexing_commands.h"

#include <gtest/gtest.h>

#include "src/idx_store/indexing/file_documents.h"
#include "tests/trovia/ui/command_fixture.h"

namespace trovia::ui {
namespace {

class IndexingCommands : public testing::CommandFixture {};

TEST_F(IndexingCommands, WalkMetricsBeforeDuringAndAfterACrawl) {
  EXPECT_EQ(ok("walk_metrics"), R"({"percent":0,"total_files":0,"indexed_files":0})");
  // The crawl has indexed three files and saved its progress.
  idx_store::quick_add_document(store(), {{"a.txt", "/d/a.txt", false, "txt"},
                                          {"b.txt", "/d/b.txt", false, "txt"},
                                          {"d", "/d", true, ""}});
  idx_store::commit_index(store());
  walk_progress_.write()->save_walk_progress(3);
  EXPECT_EQ(ok("walk_metrics"), R"({"percent":0,"total_files":3,"indexed_files":3})");
  walk_progress_.write()->mark_walk_complete();
  EXPECT_EQ(ok("walk_metrics"), R"({"percent":100,"total_files":3,"indexed_files":3})");
}

}  // namespace
}  // namespace trovia::ui
