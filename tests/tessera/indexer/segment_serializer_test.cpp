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
#include "tessera/store/store_reader.h"

namespace tessera::indexer {
namespace {

using Log = std::vector<std::string>;

// A file handle that records what happens to it: writes are kept, terminate
// and release are logged under the file's extension.
class LoggedFile final : public common::TerminatingWrite {
 public:
  LoggedFile(std::string name, std::shared_ptr<Log> log, std::vector<std::uint8_t>* bytes)
      : name_(std::move(name)), log_(std::move(log)), bytes_(bytes) {}
  ~LoggedFile() override { log_->push_back((terminated_ ? "drop " : "release ") + name_); }
  IoResult<std::size_t> write(std::span<const std::uint8_t> b) override {
    bytes_->insert(bytes_->end(), b.begin(), b.end());
    return b.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override {
    terminated_ = true;
    log_->push_back("terminate " + name_);
    return {};
  }

 private:
  std::string name_;
  std::shared_ptr<Log> log_;
  std::vector<std::uint8_t>* bytes_;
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
  return "?";
}

struct FakeSegment final : SegmentTarget {
  explicit FakeSegment(bool sorted) : sorted(sorted) {}
  Result<WriteHandle> open_write(SegmentComponent file) override {
    const std::string name = extension(file);
    if (name == fail_open) return std::unexpected(TesseraError(OpenWriteError::file_already_exists("seg" + name)));
    log->push_back("open " + name);
    return std::make_unique<LoggedFile>(name, log, &files[name]);
  }
  bool index_is_sorted() const override { return sorted; }
  store::Compressor docstore_compression() const override { return store::Compressor::Lz4; }

  bool sorted;
  std::string fail_open;
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::map<std::string, std::vector<std::uint8_t>> files;
};

// A component serializer that owns its handles and terminates them on close,
// failing instead when told to.
struct FakeSerializer {
  std::vector<WriteHandle> handles;
  std::shared_ptr<Log> log;
  std::string name;
  bool fail_close = false;

  IoResult<void> close() && {
    log->push_back("close " + name);
    if (fail_close) return std::unexpected(IoError::other("disk full"));
    for (auto& h : handles) TESSERA_TRY_VOID(h->terminate());
    return {};
  }
};

// Failure injection shared by the fake components of one test.
struct Faults {
  static inline std::shared_ptr<Log> log;
  static inline std::set<std::string> fail_open;
  static inline std::set<std::string> fail_close;
};

struct FakeFastFields : FakeSerializer {};
struct FakeFieldNorms : FakeSerializer {};
struct FakePostings : FakeSerializer {};

template <typename T>
Result<T> make(std::string name, std::vector<WriteHandle> handles) {
  if (Faults::fail_open.contains(name)) return std::unexpected(TesseraError(IoError::other("cannot open " + name)));
  return T{{std::move(handles), Faults::log, name, Faults::fail_close.contains(name)}};
}

struct FakeComponents {
  using FastFields = FakeFastFields;
  using FieldNorms = FakeFieldNorms;
  using Postings = FakePostings;
  Result<FastFields> open_fast_fields(WriteHandle w) const {
    std::vector<WriteHandle> hs;
    hs.push_back(std::move(w));
    return make<FastFields>("fast", std::move(hs));
  }
  Result<FieldNorms> open_fieldnorms(WriteHandle w) const {
    std::vector<WriteHandle> hs;
    hs.push_back(std::move(w));
    return make<FieldNorms>("fieldnorm", std::move(hs));
  }
  Result<Postings> open_postings(WriteHandle term, WriteHandle idx, WriteHandle pos) const {
    std::vector<WriteHandle> hs;
    hs.push_back(std::move(term));
    hs.push_back(std::move(idx));
    hs.push_back(std::move(pos));
    return make<Postings>("postings", std::move(hs));
  }
};

using Serializer = BasicSegmentSerializer<FakeComponents>;

// The close and terminate lines of a log, in order.
Log completions(const Log& log) {
  Log out;
  for (const auto& line : log)
    if (line.starts_with("close") || line.starts_with("terminate")) out.push_back(line);
  return out;
}

class SegmentSerializerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSegment> segment(bool sorted) {
    auto s = std::make_shared<FakeSegment>(sorted);
    Faults::log = s->log;
    Faults::fail_open.clear();
    Faults::fail_close.clear();
    return s;
  }
};

TEST_F(SegmentSerializerTest, OpenOrderByIndexKind) {
  struct Case {
    bool sorted;
    bool in_merge;
    const char* store;
  };
  const Case cases[] = {{false, false, ".store"}, {false, true, ".store"}, {true, false, ".store.temp"}, {true, true, ".store"}};
  for (const auto& c : cases) {
    auto seg = segment(c.sorted);
    auto serializer = Serializer::open(seg, c.in_merge);
    ASSERT_TRUE(serializer);
    EXPECT_EQ(*seg->log, (Log{std::string("open ") + c.store, "open .fast", "open .fieldnorm", "open .term", "open .idx",
                              "open .pos"}))
        << c.sorted << c.in_merge;
  }
}

TEST_F(SegmentSerializerTest, CloseOrderAndAReadableStore) {
  auto seg = segment(false);
  auto serializer = Serializer::open(seg, false);
  ASSERT_TRUE(serializer);
  ASSERT_TRUE(serializer->store_writer().store_bytes(std::vector<std::uint8_t>{1, 2, 3}));
  seg->log->clear();
  ASSERT_TRUE(std::move(*serializer).close());
  EXPECT_EQ(completions(*seg->log), (Log{"close fieldnorm", "terminate .fieldnorm", "close fast", "terminate .fast", "close postings",
                            "terminate .term", "terminate .idx", "terminate .pos", "terminate .store"}));

  auto reader = store::StoreReader::open(directory::FileSlice(std::vector<std::uint8_t>(seg->files[".store"])));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->compressor(), store::Compressor::Lz4);
  EXPECT_EQ(reader->get_document_bytes(0)->len(), 3u);
}

TEST_F(SegmentSerializerTest, FailedFastOpensNothingLater) {
  auto seg = segment(false);
  seg->fail_open = ".fast";
  auto serializer = Serializer::open(seg, false);
  ASSERT_FALSE(serializer);
  EXPECT_EQ(serializer.error().kind(), TesseraError::Kind::OpenWriteError);
  // The store handle is released, never terminated.
  EXPECT_EQ(*seg->log, (Log{"open .store", "release .store"}));
}

TEST_F(SegmentSerializerTest, FailedComponentOpenReleasesEverythingOpened) {
  auto seg = segment(false);
  Faults::fail_open = {"postings"};
  auto serializer = Serializer::open(seg, false);
  ASSERT_FALSE(serializer);
  EXPECT_EQ(serializer.error().io_error()->message(), "cannot open postings");
  for (const char* name : {".store", ".fast", ".fieldnorm", ".term", ".idx", ".pos"}) {
    EXPECT_NE(std::find(seg->log->begin(), seg->log->end(), std::string("release ") + name), seg->log->end()) << name;
    EXPECT_EQ(std::find(seg->log->begin(), seg->log->end(), std::string("terminate ") + name), seg->log->end()) << name;
  }
}

TEST_F(SegmentSerializerTest, TakenFieldNormsAreNotClosedAgain) {
  auto seg = segment(false);
  auto serializer = Serializer::open(seg, false);
  ASSERT_TRUE(serializer);
  auto fieldnorms = serializer->extract_fieldnorms_serializer();
  ASSERT_TRUE(fieldnorms);
  EXPECT_FALSE(serializer->extract_fieldnorms_serializer());
  ASSERT_TRUE(std::move(*fieldnorms).close());
  seg->log->clear();
  ASSERT_TRUE(std::move(*serializer).close());
  EXPECT_EQ(completions(*seg->log).front(), "close fast");
  EXPECT_EQ(std::count(seg->log->begin(), seg->log->end(), "close fieldnorm"), 0);
}

TEST_F(SegmentSerializerTest, FirstCloseErrorStopsTheSequence) {
  auto seg = segment(false);
  Faults::fail_close = {"fast"};
  auto serializer = Serializer::open(seg, false);
  ASSERT_TRUE(serializer);
  seg->log->clear();
  auto r = std::move(*serializer).close();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "disk full");
  // Field norms closed, fast failed; postings and store are released unclosed.
  EXPECT_EQ(completions(*seg->log), (Log{"close fieldnorm", "terminate .fieldnorm", "close fast"}));
  for (const char* name : {".fast", ".term", ".idx", ".pos", ".store"}) {
    EXPECT_NE(std::find(seg->log->begin(), seg->log->end(), std::string("release ") + name), seg->log->end()) << name;
  }
}

TEST_F(SegmentSerializerTest, ReplacedStoreWriterIsHandedBack) {
  auto seg = segment(true);
  auto serializer = Serializer::open(seg, false);
  ASSERT_TRUE(serializer);
  ASSERT_TRUE(serializer->store_writer().store_bytes(std::vector<std::uint8_t>{7}));
  auto final_store = seg->open_write(SegmentComponent::Store);
  ASSERT_TRUE(final_store);
  store::StoreWriter temp =
      serializer->replace_store_writer(store::StoreWriter(std::move(*final_store), store::Compressor::Lz4));
  EXPECT_EQ(temp.num_docs(), 1u);
  EXPECT_EQ(serializer->store_writer().num_docs(), 0u);
  ASSERT_TRUE(std::move(temp).close());
  seg->log->clear();
  ASSERT_TRUE(std::move(*serializer).close());
  EXPECT_EQ(completions(*seg->log).back(), "terminate .store");
}

}  // namespace
}  // namespace tessera::indexer

