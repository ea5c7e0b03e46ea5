/*
 * Runs the segment serializer against an index created in a temporary folder. Each test takes a
 * new segment from that index, opens a serializer on it and looks at the files that result. One
 * path stores a document, closes the serializer and reads the store back; the other opens the same
 * segment twice to provoke a file conflict.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tessera/index/index.h"
#include "tessera/index/segment_component.h"
#include "tessera/index/segment_id.h"
#include "tessera/index/segment.h"
#include "tessera/indexer/segment_serializer.h"
#include "tessera/schema/document.h"
#include "tessera/schema/schema.h"
#include "tessera/store/store_reader.h"
#include "tests/support/set_up.h"

// The engine's own components over a real index folder.
namespace tessera::indexer {
namespace {

class IndexSegmentSerializerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs in separate folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("tessera-segment-serializer-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run with the same process id would bring old files into the
    // test, so it is cleared first.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    schema::SchemaBuilder builder;
    ASSERT_TRUE(builder.append_text_field("name", schema::TextOptions{std::nullopt, true}));
    auto index = index::create_index_in_dir(folder_, std::move(builder).finish());
    ASSERT_TRUE(index) << index.error().message();
    index_.emplace(std::move(*index));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  index::Segment new_segment() {
    auto segment = index::create_segment(*index_);
    ::tessera::testing::require_set_up(segment);
    return std::move(*segment);
  }

  std::filesystem::path folder_;
  // Optional because the index can be created just after SetUp has made the folder and the schema.
  std::optional<index::Index> index_;
};

TEST_F(IndexSegmentSerializerTest, WritesEveryFileWithAReadableStore) {
  const auto segment = new_segment();
  const auto& meta = segment.meta();
  auto serializer = SegmentSerializer::open(segment, false);
  ASSERT_TRUE(serializer) << serializer.error().message();
  schema::Document doc;
  doc.add_text(schema::Field(0), "report.pdf");
  ASSERT_TRUE(serializer->store_writer().store(doc));
  // close is called on an rvalue and uses the serializer up, so the files are checked after it.
  ASSERT_TRUE(std::move(*serializer).close());

  for (auto c : {SegmentComponent::Postings, SegmentComponent::Positions, SegmentComponent::FastFields,
                 SegmentComponent::FieldNorms, SegmentComponent::Terms, SegmentComponent::Store}) {
    // The component's number is printed on failure, to tell which file of the loop is missing.
    EXPECT_TRUE(std::filesystem::exists(folder_ / index::segment_file_path(meta, c))) << static_cast<int>(c);
  }
  // The serializer was opened with false, and no temporary store may be left in the folder.
  EXPECT_FALSE(std::filesystem::exists(folder_ / index::segment_file_path(meta, SegmentComponent::TempStore)));

  auto body = index_->directory().open_read(index::segment_file_path(meta, SegmentComponent::Store));
  ASSERT_TRUE(body);
  auto reader = store::StoreReader::open(*body);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(reader->compressor(), index_->settings().docstore_compression);
  // The single stored document has id 0 and must come back equal to the one written.
  EXPECT_EQ(reader->get(0).value(), doc);
}

TEST_F(IndexSegmentSerializerTest, AnExistingStoreFileStopsTheOpenFirst) {
  const auto segment = new_segment();
  const auto& meta = segment.meta();
  // The first serializer stays open and has already created the segment's files, so the second
  // open meets them.
  auto first = SegmentSerializer::open(segment, false);
  ASSERT_TRUE(first);
  // The flag differs from the first open, yet the error must still name the store file, which
  // shows that it is the one created first.
  auto second = SegmentSerializer::open(segment, true);
  ASSERT_FALSE(second);
  ASSERT_EQ(second.error().kind(), TesseraError::Kind::OpenWriteError);
  EXPECT_EQ(second.error().open_write_error()->kind, OpenWriteError::Kind::FileAlreadyExists);
  // Just the file names are compared, so the check does not depend on whether the error's path
  // includes the folder.
  EXPECT_EQ(second.error().open_write_error()->path.filename(),
            index::segment_file_path(meta, SegmentComponent::Store).filename());
}

}  // namespace
}  // namespace tessera::indexer
