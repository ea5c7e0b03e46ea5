/*
 * Exercises an index as a handle on a folder: creating, reopening and cloning it, and deriving
 * reader settings from it. The tests that need a folder use a temporary one and look at the files
 * as well as the returned handle, since a refused create must leave existing content as it was.
 * Opening depends on meta.json, so its errors tell whether the folder, that file or the text in it
 * is at fault. Handles opened separately meet only in the files, while clones also share state in
 * memory.
 */
#include "tessera/index/index.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tessera/index/reader_settings.h"
#include "tessera/index/save_metas.h"
#include "tessera/tokenizer/raw_tokenizer.h"
#include "test_support.h"

namespace tessera::index {
namespace {

using testing::TempDir;

TEST(IndexTest, CreateWritesTheGoldenMetaAndReopens) {
  TempDir tmp;
  auto index = create_index_in_dir(tmp.path(), testing::file_index_schema());
  ASSERT_TRUE(index) << index.error().message();
  // Compared byte for byte, so a change in key order, spacing or the final newline fails here even
  // if the file still loads.
  EXPECT_EQ(testing::read_file((tmp.path() / "meta.json")), testing::golden("created_meta.json"));
  EXPECT_EQ(index->settings(), IndexSettings{});
  EXPECT_TRUE(index->schema() == testing::file_index_schema());
  // meta.json is a managed file, written without a footer.
  auto managed = index->directory().managed_paths();
  EXPECT_NE(std::find(managed.begin(), managed.end(), std::filesystem::path("meta.json")), managed.end());

  // Everything the second handle knows comes from disk; equal schema and settings show that create
  // wrote them completely.
  auto reopened = open_index_in_dir(tmp.path());
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_TRUE(reopened->schema() == index->schema());
  EXPECT_EQ(reopened->settings(), index->settings());
  // Field numbers follow from the stored schema: with 6 fields they run from 0 to 5, and a
  // reordered schema would shift this one.
  EXPECT_EQ(reopened->schema().field_by_name("raw_content"), schema::Field(5));
  // Separately opened handles share only the files.
  EXPECT_FALSE(reopened->inventory() == index->inventory());
  EXPECT_NE(reopened->executor(), index->executor());
  EXPECT_TRUE(reopened->executor()->is_single_thread());
  EXPECT_TRUE(reopened->tokenizers().get("default").has_value());
}

TEST(IndexTest, CreateKeepsOtherFiles) {
  TempDir tmp;
  // A folder need not be empty to take a new index; files that do not belong to it are left alone.
  testing::write_file((tmp.path() / "notes.txt"), "keep me");
  ASSERT_TRUE(create_index_in_dir(tmp.path(), testing::file_index_schema()));
  EXPECT_EQ(testing::read_file((tmp.path() / "notes.txt")), "keep me");
}

TEST(IndexTest, OpenAndCreateErrors) {
  TempDir tmp;
  // Only a path, never created, so that the create attempt further down can use it as well.
  const auto missing = (tmp.path() / "missing");
  const auto file = (tmp.path() / "file");
  testing::write_file(file, "x");
  const auto empty = (tmp.path() / "empty");
  std::filesystem::create_directory(empty);
  const auto segments_only = (tmp.path() / "segments_only");
  std::filesystem::create_directory(segments_only);
  // A segment file alone does not make an index: without meta.json the folder is treated like the
  // empty one.
  testing::write_file(segments_only / "0a1b2c3d4e5f4a6b8c7d8e9fa0b1c2d3.idx", "x");
  const auto blank = (tmp.path() / "blank");
  std::filesystem::create_directory(blank);
  testing::write_file(blank / "meta.json", " \n\t ");
  const auto zero = (tmp.path() / "zero");
  std::filesystem::create_directory(zero);
  testing::write_file(zero / "meta.json", "");

  struct Case {
    std::filesystem::path folder;
    TesseraError::Kind kind;
  };
  // A path that is not a folder gives OpenDirectoryError, a folder without meta.json gives
  // OpenReadError, and a meta.json without any JSON gives DataCorruption, whether it holds white
  // space or zero bytes.
  const Case open_cases[] = {
      {missing, TesseraError::Kind::OpenDirectoryError},  {file, TesseraError::Kind::OpenDirectoryError},
      {empty, TesseraError::Kind::OpenReadError},         {segments_only, TesseraError::Kind::OpenReadError},
      {blank, TesseraError::Kind::DataCorruption},        {zero, TesseraError::Kind::DataCorruption},
  };
  for (const Case& c : open_cases) {
    auto r = open_index_in_dir(c.folder);
    ASSERT_FALSE(r) << c.folder;
    EXPECT_EQ(r.error().kind(), c.kind) << c.folder << ": " << r.error().message();
    if (c.kind == TesseraError::Kind::OpenReadError) {
      EXPECT_EQ(r.error().open_read_error()->kind, OpenReadError::Kind::FileDoesNotExist);
      EXPECT_EQ(r.error().open_read_error()->path.filename(), "meta.json");
    }
    if (c.kind == TesseraError::Kind::DataCorruption) {
      EXPECT_TRUE(r.error().data_corruption()->comment.starts_with("Meta file cannot be deserialized. "));
    }
  }

  auto in_missing = create_index_in_dir(missing, testing::file_index_schema());
  ASSERT_FALSE(in_missing);
  EXPECT_EQ(in_missing.error().kind(), TesseraError::Kind::OpenDirectoryError);
  // Create must not make the folder itself, not even as a side effect of failing.
  EXPECT_FALSE(std::filesystem::exists(missing));
  auto in_file = create_index_in_dir(file, testing::file_index_schema());
  ASSERT_FALSE(in_file);
  EXPECT_EQ(in_file.error().kind(), TesseraError::Kind::OpenDirectoryError);
}

TEST(IndexTest, CreateOverAnExistingIndexChangesNothing) {
  TempDir tmp;
  // This text would not load as metadata. Create refuses all the same, so the presence of the file
  // decides and not its content.
  const std::string odd = "{ \"not\": \"even valid metadata\" }";
  testing::write_file((tmp.path() / "meta.json"), odd);
  auto r = create_index_in_dir(tmp.path(), testing::file_index_schema());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TesseraError::Kind::IndexAlreadyExists);
  EXPECT_EQ(testing::read_file((tmp.path() / "meta.json")), odd);
  // The list of managed files must not appear either: the refusal has to come before anything is
  // written.
  EXPECT_FALSE(std::filesystem::exists((tmp.path() / ".managed.json")));
}

TEST(IndexTest, CreateInAReadOnlyFolderFailsWithoutAHandle) {
  // Root may write whatever the mode bits say, so the create would succeed and the test would
  // prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0500);
  // Mode 0500 lets the owner list and enter the folder but not create files in it.
  auto r = create_index_in_dir(tmp.path(), testing::file_index_schema());
  ::chmod(tmp.path().c_str(), 0700);
  // Checked only after the mode is back to 0700, because a failing assertion returns at once and
  // would leave the folder locked.
  ASSERT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists((tmp.path() / "meta.json")));
}

TEST(IndexTest, CloneSharesRegistryExecutorInventoryAndFiles) {
  TempDir tmp;
  auto index = create_index_in_dir(tmp.path(), testing::file_index_schema());
  ASSERT_TRUE(index);
  Index clone = clone_index(*index);
  EXPECT_EQ(clone.executor(), index->executor());
  EXPECT_TRUE(clone.inventory() == index->inventory());
  EXPECT_EQ(clone.settings(), index->settings());

  // Registered through the clone and looked up through the original, which works only if both use
  // one registry.
  clone.tokenizers().register_analyzer("only_in_clone", tokenizer::Analyzer(std::make_unique<tokenizer::RawTokenizer>()));
  EXPECT_TRUE(index->tokenizers().get("only_in_clone").has_value());

  // Tracked through the clone; meta stays in scope, so the original's inventory must list exactly
  // this one segment.
  SegmentMeta meta = clone.inventory().new_segment_meta(*SegmentId::generate_random(), 0);
  ASSERT_EQ(index->inventory().all().size(), 1u);

  // A commit through the original is seen through the clone.
  IndexMeta committed = IndexMeta::with_schema(index->schema(), index->settings());
  // Keeps the segment id but raises max_doc from 0 to 3, so the values read back below can come
  // only from the saved file.
  committed.segments.push_back(segment_meta_with_max_doc(meta, 3));
  committed.opstamp = 9;
  ASSERT_TRUE(save_metas(committed, index->directory()));
  // The clone reads meta.json again here; opstamp 9 would not show up if it answered from what it
  // knew when it was made.
  auto seen = clone.load_metas();
  ASSERT_TRUE(seen) << seen.error().message();
  EXPECT_EQ(seen->opstamp, 9u);
  ASSERT_EQ(seen->segments.size(), 1u);
  EXPECT_EQ(seen->segments[0].id(), meta.id());
  EXPECT_EQ(seen->segments[0].max_doc(), 3u);
}

TEST(IndexTest, BuilderRequiresASchema) {
  IndexBuilder builder;
  // The error carries the name of the argument that was not set, which the text check below relies
  // on.
  auto missing = index_builder_require_schema(builder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), TesseraError::Kind::IndexBuilderMissingArgument);
  EXPECT_EQ(*missing.error().text(), "schema");
  // The builder is moved in and assigned back, so the variable is usable again afterwards.
  builder = index_builder_set_schema(std::move(builder), testing::file_index_schema());
  auto schema = index_builder_require_schema(builder);
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->num_fields(), 6u);
  // Setting the schema leaves the settings at their defaults.
  EXPECT_EQ(builder.settings, IndexSettings{});
}

TEST(IndexTest, DefaultReaderSettings) {
  TempDir tmp;
  auto index = create_index_in_dir(tmp.path(), testing::file_index_schema());
  ASSERT_TRUE(index);
  // Pairs of processor count and expected searcher count. They are equal except that 0 processors
  // still gives 1 searcher, since a reader with none could not serve a search.
  const std::pair<std::size_t, std::size_t> cases[] = {{8, 8}, {1, 1}, {0, 1}, {64, 64}};
  for (auto [processors, searchers] : cases) {
    IndexReaderSettings s = index_reader_settings(*index, processors);
    EXPECT_EQ(s.searcher_count, searchers);
    EXPECT_EQ(s.reload_mode, ReloadPolicy::OnCommit);
    EXPECT_TRUE(s.warmers.empty());
    EXPECT_EQ(s.warming_thread_count, 1u);
    ASSERT_TRUE(s.index);
    // The settings hold an index that shares the executor of the one passed in, as a clone does.
    EXPECT_EQ(s.index->executor(), index->executor());
  }
  EXPECT_GE(index_reader_builder(*index).searcher_count, 1u);
  // Without an explicit count the builder takes that of the machine, so the expected value is
  // computed and not written as a number.
  EXPECT_EQ(index_reader_builder(*index).searcher_count, num_logical_processors());
}

}  // namespace
}  // namespace tessera::index
