/*
 * Drives a SegmentSerializer over an in-memory segment and checks the order in which it opens,
 * terminates and lets go of its files. FakeSegment hands out LoggedFile handles, which append
 * their bytes to the segment's map and their life events to one shared log. The tests open a
 * serializer, clear the log where only the closing matters, and compare the lines that follow.
 * Failures are injected by extension, and must be set before the serializer opens the file
 * concerned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tessera/common/write.h"
#include "tessera/directory/file_slice.h"
#include "tessera/indexer/segment_serializer.h"
#include "tessera/schema/schema.h"
#include "tessera/store/store_reader.h"

namespace tessera::indexer {
namespace {

using Log = std::vector<std::string>;

// A file handle that records what happens to it: writes are kept, terminate
// and release are logged under the file's extension. A handle named in
// `fail_terminate` refuses to terminate.
class LoggedFile final : public common::TerminatingWrite {
 public:
  // The byte pointer leads into the segment's map, so the segment must outlive the handle. The log
  // is shared, so the destructor can still write to it.
  LoggedFile(std::string name, std::shared_ptr<Log> log, std::vector<std::uint8_t>* bytes, bool fail_terminate)
      : name_(std::move(name)), log_(std::move(log)), bytes_(bytes), fail_terminate_(fail_terminate) {}
  // Tells two endings apart: "drop" follows a successful terminate, "release" means the handle
  // went away unfinished.
  ~LoggedFile() override { log_->push_back((terminated_ ? "drop " : "release ") + name_); }
  IoResult<std::size_t> write(std::span<const std::uint8_t> b) override {
    bytes_->insert(bytes_->end(), b.begin(), b.end());
    return b.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override {
    // Logged before the refusal below, so a failed attempt still leaves a terminate line, while
    // terminated_ stays false and the handle later logs "release".
    log_->push_back("terminate " + name_);
    if (fail_terminate_) return std::unexpected(IoError::other("disk full"));
    terminated_ = true;
    return {};
  }

 private:
  std::string name_;
  std::shared_ptr<Log> log_;
  std::vector<std::uint8_t>* bytes_;
  bool fail_terminate_;
  bool terminated_ = false;
};

std::string extension(SegmentComponent c) {
  switch (c) {
    case SegmentComponent::Postings: return ".idx";
    case SegmentComponent::Positions: return ".pos";
    case SegmentComponent::FastFields: return ".fast";
    case SegmentComponent::FieldNorms: return ".fieldnorm";
    case SegmentComponent::Terms: return ".term";
    case SegmentComponent::Store: return ".store";
    case SegmentComponent::TempStore: return ".store.temp";
    case SegmentComponent::Delete: return ".del";
  }
  // Reached only for a value outside the enumerators. With no default label, a compiler can warn
  // when a new component lacks a case.
  return "?";
}

schema::Schema one_text_field() {
  schema::SchemaBuilder builder;
  (void)builder.append_text_field(
      "body", schema::TextOptions{schema::TextFieldIndexing{schema::IndexRecordOption::Position, true, "default"}, true});
  return std::move(builder).finish();
}

struct FakeSegment final : SegmentTarget {
  explicit FakeSegment(bool sorted) : sorted(sorted) {}
  Result<WriteHandle> open_write(SegmentComponent file) override {
    const std::string name = extension(file);
    // Refuses before anything is recorded: the log gets no open line and the map gets no entry.
    if (name == fail_open) return std::unexpected(TesseraError(OpenWriteError::file_already_exists("seg" + name)));
    log->push_back("open " + name);
    // Indexing the map creates the entry at once, so open_read finds a file that was opened but
    // not yet written. Opening a name twice appends to the same bytes.
    return std::make_unique<LoggedFile>(name, log, &files[name], fail_terminate.contains(name));
  }
  Result<directory::FileSlice> open_read(SegmentComponent file) const override {
    auto it = files.find(extension(file));
    if (it == files.end()) return std::unexpected(TesseraError(OpenReadError::file_does_not_exist("seg" + extension(file))));
    return directory::FileSlice(std::vector<std::uint8_t>(it->second));
  }
  const schema::Schema& schema() const override { return schema_; }
  bool index_is_sorted() const override { return sorted; }
  store::Compressor docstore_compression() const override { return store::Compressor::Lz4; }

  bool sorted;
  std::string fail_open;
  std::set<std::string> fail_terminate;
  schema::Schema schema_ = one_text_field();
  std::shared_ptr<Log> log = std::make_shared<Log>();
  // The handles keep pointers to these vectors. std::map leaves its elements in place when others
  // are added; a container that moves them would break open handles.
  std::map<std::string, std::vector<std::uint8_t>> files;
};

// The terminate lines of a log, in order.
Log completions(const Log& log) {
  Log out;
  for (const auto& line : log)
    if (line.starts_with("terminate")) out.push_back(line);
  return out;
}

// Compares whole lines, so "release .store.temp" does not pass for "release .store".
bool logged(const Log& log, const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); }

class SegmentSerializerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSegment> segment(bool sorted) { return std::make_shared<FakeSegment>(sorted); }
};

TEST_F(SegmentSerializerTest, OpenOrderByIndexKind) {
  struct Case {
    bool sorted;
    bool in_merge;
    const char* store;
  };
  // Only a sorted index outside a merge starts with the temporary store; in a merge even a sorted
  // index writes the final one directly.
  const Case cases[] = {{false, false, ".store"}, {false, true, ".store"}, {true, false, ".store.temp"}, {true, true, ".store"}};
  for (const auto& c : cases) {
    auto seg = segment(c.sorted);
    auto serializer = SegmentSerializer::open(seg, c.in_merge);
    ASSERT_TRUE(serializer);
    EXPECT_EQ(*seg->log, (Log{std::string("open ") + c.store, "open .fast", "open .fieldnorm", "open .term", "open .idx",
                              "open .pos"}))
        << c.sorted << c.in_merge;
  }
}

TEST_F(SegmentSerializerTest, CloseOrderAndAReadableStore) {
  auto seg = segment(false);
  auto serializer = SegmentSerializer::open(seg, false);
  ASSERT_TRUE(serializer);
  ASSERT_TRUE(serializer->store_writer().store_bytes(std::vector<std::uint8_t>{1, 2, 3}));
  // Drops the open lines, so that the comparison below covers close() alone.
  seg->log->clear();
  ASSERT_TRUE(std::move(*serializer).close());
  // Field norms and fast fields are each dropped right after their terminate. The three postings
  // files are all terminated first and then dropped in reverse, and the store comes last.
  EXPECT_EQ(*seg->log, (Log{"terminate .fieldnorm", "drop .fieldnorm", "terminate .fast", "drop .fast",
                            "terminate .term", "terminate .idx", "terminate .pos", "drop .pos", "drop .idx",
                            "drop .term", "terminate .store", "drop .store"}));

  // Reads the bytes back through the real reader, which shows that close() left a complete store
  // holding the compressor chosen by the segment.
  auto reader = store::StoreReader::open(directory::FileSlice(std::vector<std::uint8_t>(seg->files[".store"])));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->compressor(), store::Compressor::Lz4);
  EXPECT_EQ(reader->get_document_bytes(0)->len(), 3u);
}

TEST_F(SegmentSerializerTest, FailedOpenReleasesEverythingOpenedBefore) {
  // Each row names the file that refuses to open and those opened before it. The store is opened
  // first, so its row has nothing to release.
  const struct {
    const char* failing;
    std::vector<std::string> opened;
  } cases[] = {
      {".store", {}},
      {".fast", {".store"}},
      {".pos", {".store", ".fast", ".fieldnorm", ".term", ".idx"}},
  };
  for (const auto& c : cases) {
    auto seg = segment(false);
    seg->fail_open = c.failing;
    auto serializer = SegmentSerializer::open(seg, false);
    ASSERT_FALSE(serializer) << c.failing;
    EXPECT_EQ(serializer.error().kind(), TesseraError::Kind::OpenWriteError);
    // After a failed open nothing may be terminated, since that would finish a file of a segment
    // that never came to be.
    EXPECT_TRUE(completions(*seg->log).empty()) << c.failing;
    for (const auto& name : c.opened) EXPECT_TRUE(logged(*seg->log, "release " + name)) << c.failing << name;
    EXPECT_FALSE(logged(*seg->log, std::string("open ") + c.failing));
  }
}

TEST_F(SegmentSerializerTest, TakenFieldNormsAreNotClosedAgain) {
  auto seg = segment(false);
  auto serializer = SegmentSerializer::open(seg, false);
  ASSERT_TRUE(serializer);
  auto fieldnorms = serializer->extract_fieldnorms_serializer();
  ASSERT_TRUE(fieldnorms);
  // The first call moved the field norms out, so a second one finds nothing.
  EXPECT_FALSE(serializer->extract_fieldnorms_serializer());
  ASSERT_TRUE(std::move(*fieldnorms).close());
  // The field norms were closed by hand above; clearing here keeps their terminate line out of the
  // comparison.
  seg->log->clear();
  ASSERT_TRUE(std::move(*serializer).close());
  EXPECT_EQ(completions(*seg->log),
            (Log{"terminate .fast", "terminate .term", "terminate .idx", "terminate .pos", "terminate .store"}));
}

TEST_F(SegmentSerializerTest, FirstCloseErrorStopsTheSequence) {
  auto seg = segment(false);
  // Must come before open(), because each handle receives its flag when it is created.
  seg->fail_terminate = {".fast"};
  auto serializer = SegmentSerializer::open(seg, false);
  ASSERT_TRUE(serializer);
  seg->log->clear();
  auto r = std::move(*serializer).close();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "disk full");
  // Field norms finished, fast failed; postings and store are released unfinished.
  EXPECT_EQ(completions(*seg->log), (Log{"terminate .fieldnorm", "terminate .fast"}));
  // ".fast" is in this list because its terminate failed. ".fieldnorm" is not, as it finished and
  // logs "drop".
  for (const char* name : {".fast", ".term", ".idx", ".pos", ".store"}) {
    EXPECT_TRUE(logged(*seg->log, std::string("release ") + name)) << name;
  }
}

TEST_F(SegmentSerializerTest, ReplacedStoreWriterIsHandedBack) {
  // A sorted index outside a merge, so the serializer begins with ".store.temp".
  auto seg = segment(true);
  auto serializer = SegmentSerializer::open(seg, false);
  ASSERT_TRUE(serializer);
  ASSERT_TRUE(serializer->store_writer().store_bytes(std::vector<std::uint8_t>{7}));
  auto final_store = seg->open_write(SegmentComponent::Store);
  ASSERT_TRUE(final_store);
  store::StoreWriter temp =
      serializer->replace_store_writer(store::StoreWriter(std::move(*final_store), store::Compressor::Lz4));
  // The old writer comes back with its one document, and the serializer now holds the empty
  // replacement.
  EXPECT_EQ(temp.num_docs(), 1u);
  EXPECT_EQ(serializer->store_writer().num_docs(), 0u);
  // The caller now owns the temporary store and has to close it; the serializer's close() reaches
  // only the replacement.
  ASSERT_TRUE(std::move(temp).close());
  seg->log->clear();
  ASSERT_TRUE(std::move(*serializer).close());
  EXPECT_EQ(completions(*seg->log).back(), "terminate .store");
  EXPECT_FALSE(seg->files[".store.temp"].empty());
}

}  // namespace
}  // namespace tessera::indexer

