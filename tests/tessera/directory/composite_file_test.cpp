/*
 * Tests a container that packs several sub-files, each addressed by a field and an index, into one
 * file. The writer appends the bodies in registration order; close() then adds a table of
 * addresses and starts, and last the table's length. Opening goes the other way: the length
 * locates the table, and the table gives each sub-file's slice. The tests compare exact bytes,
 * reopen what was written, and feed in damaged files and a failing writer.
 */
#include "tessera/directory/composite_file.h"
#include "tests/support/set_up.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessera::directory {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A composite write over an in-memory file whose bytes the test can look at.
struct MemoryComposite {
  // Watches the writer that `write` owns. It has to be declared before `write`, because members
  // are initialised in this order and the constructor reads the pointer before moving it away.
  common::VecWriter* file;
  CompositeWrite write;

  MemoryComposite() : MemoryComposite(std::make_unique<common::VecWriter>()) {}
  explicit MemoryComposite(std::unique_ptr<common::VecWriter> f) : file(f.get()), write(std::move(f)) {}

  void sub_file(std::uint32_t field, std::uint64_t index, const Bytes& body) {
    // A failed assertion leaves only this helper; the calling test carries on.
    ASSERT_TRUE(write.register_sub_file(field, index).write_all(std::span<const std::uint8_t>(body)));
  }
};

Bytes body_of(const FileSlice& slice) {
  auto bytes = slice.read_bytes();
  ::tessera::testing::require_set_up(bytes);
  return Bytes(bytes->begin(), bytes->end());
}

TEST(CompositeFile, WorkedExampleLayoutAndReopen) {
  MemoryComposite c;
  c.sub_file(0, 0, Bytes(10, 0xA0));
  c.sub_file(2, 0, Bytes{1, 2, 3});
  common::VecWriter* file = c.file;
  ASSERT_TRUE(std::move(c.write).close());
  EXPECT_TRUE(file->terminated());

  const Bytes& out = file->bytes();
  ASSERT_EQ(out.size(), 30u);
  // The first 13 bytes are the two bodies, 10 and 3 bytes long.
  const Bytes tail(out.begin() + 13, out.end());
  // In a variable-length number the high bit marks the last byte, so 0x82 is the count 2. Each
  // entry holds the distance from the previous start, a four-byte field and an index: 0x8A puts
  // field 2 at byte 10. The closing 0x0D is the table's length of 13.
  EXPECT_EQ(tail, (Bytes{0x82, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0x8A, 0x02, 0x00, 0x00, 0x00, 0x80, 0x0D,
                         0x00, 0x00, 0x00}));

  auto opened = CompositeFile::open(FileSlice(Bytes(out)));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(body_of(*opened->open_sub_file(0)), Bytes(10, 0xA0));
  EXPECT_EQ(body_of(*opened->open_sub_file(2)), (Bytes{1, 2, 3}));
  EXPECT_EQ(opened->data().len(), 13u);
  // Never registered: none, not an error.
  EXPECT_FALSE(opened->open_sub_file(1).has_value());
  EXPECT_FALSE(opened->open_sub_file_with_index(0, 1).has_value());
}

TEST(CompositeFile, NoSubFiles) {
  MemoryComposite c;
  common::VecWriter* file = c.file;
  ASSERT_TRUE(std::move(c.write).close());
  // A count of zero still takes one byte, so the table's length is 1.
  EXPECT_EQ(file->bytes(), (Bytes{0x80, 0x01, 0x00, 0x00, 0x00}));
  auto opened = CompositeFile::open(FileSlice(Bytes(file->bytes())));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->addresses().empty());
  EXPECT_EQ(opened->data().len(), 0u);
}

// Sub-files that received no bytes share their start with the next entry; the
// table keeps them in registration order so that each keeps its own bytes.
TEST(CompositeFile, EqualStartsKeepRegistrationOrder) {
  MemoryComposite c;
  c.sub_file(7, 0, {});           // empty, registered before a lower address
  c.sub_file(3, 1, Bytes{9, 9});  // starts where (7, 0) starts
  c.sub_file(3, 0, {});           // empty, last
  common::VecWriter* file = c.file;
  ASSERT_TRUE(std::move(c.write).close());

  // Table: count 3; (7,0) at 0; (3,1) at +0; (3,0) at +2.
  const Bytes& out = file->bytes();
  // Skips the two body bytes and drops the four-byte length at the end.
  const Bytes table(out.begin() + 2, out.end() - 4);
  EXPECT_EQ(table, (Bytes{0x83, 0x80, 7, 0, 0, 0, 0x80, 0x80, 3, 0, 0, 0, 0x81, 0x82, 3, 0, 0, 0, 0x80}));

  auto opened = CompositeFile::open(FileSlice(Bytes(out)));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->open_sub_file(7).has_value());
  // A sub-file ends where the next entry starts: (7,0) covers 0 to 0, (3,1) covers 0 to 2, and
  // (3,0) covers 2 to the end of the data, also 2.
  EXPECT_TRUE(opened->open_sub_file(7)->is_empty());
  EXPECT_EQ(body_of(*opened->open_sub_file_with_index(3, 1)), (Bytes{9, 9}));
  EXPECT_TRUE(opened->open_sub_file(3)->is_empty());
  // Addresses are listed by field and then index, not in registration order.
  EXPECT_EQ(opened->addresses(), (std::vector<FileAddr>{{3, 0}, {3, 1}, {7, 0}}));
}

TEST(CompositeFile, SubFilesAreSlicesOfTheFile) {
  MemoryComposite c;
  c.sub_file(1, 0, Bytes{0, 1, 2, 3, 4, 5, 6, 7});
  common::VecWriter* file = c.file;
  ASSERT_TRUE(std::move(c.write).close());
  auto opened = CompositeFile::open(FileSlice(Bytes(file->bytes())).slice_from(0));
  ASSERT_TRUE(opened);
  const FileSlice sub = *opened->open_sub_file(1);
  // Bounds count from the start of the sub-file, and the end is exclusive.
  EXPECT_EQ(body_of(sub.slice(2, 5)), (Bytes{2, 3, 4}));
}

TEST(CompositeFile, DamagedBodiesAreErrors) {
  struct Case {
    const char* name;
    Bytes body;
    TesseraError::Kind kind;
    std::string text;  // part of the message
  };
  // Each body breaks one step of opening. A length of 9 exceeds the single byte before it; a count
  // byte of 0x00 lacks the end bit; 0x85 promises five entries where one follows; a length of 4
  // leaves two bytes for a four-byte field; and a start of 5 lies beyond an empty data part.
  const Case cases[] = {
      {"shorter than the table length", Bytes{0x01, 0x00, 0x00}, TesseraError::Kind::IoError,
       "failed to fill whole buffer"},
      {"empty", Bytes{}, TesseraError::Kind::IoError, "failed to fill whole buffer"},
      {"table longer than the body", Bytes{0x80, 0x09, 0x00, 0x00, 0x00}, TesseraError::Kind::DataCorruption,
       "offsets table"},
      {"count cut off", Bytes{0x00, 0x01, 0x00, 0x00, 0x00}, TesseraError::Kind::IoError,
       "Reach end of buffer while reading VInt"},
      {"count larger than the entries", Bytes{0x85, 0x80, 0x01, 0x00, 0x00, 0x00, 0x80, 0x07, 0x00, 0x00, 0x00},
       TesseraError::Kind::IoError, "Reach end of buffer while reading VInt"},
      {"field number cut off", Bytes{0x81, 0x80, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00}, TesseraError::Kind::IoError,
       "failed to fill whole buffer"},
      {"sub-file starts past the table", Bytes{0x81, 0x85, 0x01, 0x00, 0x00, 0x00, 0x80, 0x07, 0x00, 0x00, 0x00},
       TesseraError::Kind::DataCorruption, "starts beyond"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = CompositeFile::open(FileSlice(Bytes(c.body)));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), c.kind);
    EXPECT_NE(opened.error().message().find(c.text), std::string::npos) << opened.error().message();
  }
}

// Any truncation or single-byte change of a valid file opens to an error or to
// sub-files that lie inside the body; reading them never leaves the buffer.
TEST(CompositeFile, DamagedFilesNeverReadOutsideTheBody) {
  MemoryComposite c;
  c.sub_file(0, 0, Bytes(300, 1));
  c.sub_file(1, 0, {});
  c.sub_file(1, 1, Bytes(5, 2));
  // These numbers need several bytes: the index 70000 takes three as a variable-length number, so
  // damage can also hit the middle of one.
  c.sub_file(400, 70000, Bytes(9, 3));
  common::VecWriter* file = c.file;
  ASSERT_TRUE(std::move(c.write).close());
  const Bytes good = file->bytes();

  auto exercise = [](const Bytes& body) {
    auto opened = CompositeFile::open(FileSlice(Bytes(body)));
    // An error is an accepted outcome; only files that open are examined further.
    if (!opened) return;
    for (const FileAddr& addr : opened->addresses()) {
      const auto sub = opened->open_sub_file_with_index(addr.field, addr.index);
      ASSERT_TRUE(sub.has_value());
      // The data part excludes the table, so no sub-file may reach into it.
      ASSERT_LE(sub->end(), opened->data().len());
      ASSERT_TRUE(sub->read_bytes());
    }
  };
  for (std::size_t n = 0; n < good.size(); ++n) exercise(Bytes(good.begin(), good.begin() + n));
  // The first 300 bytes are the content of the first sub-file and do not affect the layout. From
  // here on come the other bodies, the table and its length.
  for (std::size_t i = 300; i < good.size(); ++i) {
    // 0x00 and 0x7F make a variable-length number run on into the next byte, while 0x80 and 0xFF
    // end it; each pair has the lowest and highest value bits.
    for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0x7F}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      Bytes damaged = good;
      damaged[i] = v;
      exercise(damaged);
    }
  }
}

// Accepts `budget` bytes, then fails every write.
class FailingWriter final : public common::TerminatingWrite {
 public:
  explicit FailingWriter(std::size_t budget) : budget_(budget) {}
  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    // A span larger than what is left is refused whole and uses none of the budget, so the
    // subtraction below cannot wrap.
    if (bytes.size() > budget_) return std::unexpected(IoError(IoErrorKind::Other, "disk full"));
    budget_ -= bytes.size();
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override {
    ++terminations;
    return {};
  }
  int terminations = 0;

 private:
  std::size_t budget_;
};

TEST(CompositeFile, CloseReturnsTheFirstWriteErrorAndDoesNotTerminate) {
  auto owned = std::make_unique<FailingWriter>(4);
  // Taken before ownership moves, to read the termination count after the close.
  FailingWriter* file = owned.get();
  CompositeWrite write(std::move(owned));
  // These four bytes use up the budget, so there is no room for the table that close() adds.
  ASSERT_TRUE(write.register_sub_file(0).write_all(std::string_view("abcd")));
  auto closed = std::move(write).close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "disk full");
  EXPECT_EQ(file->terminations, 0);
}

TEST(CompositeFileDeathTest, RegisteringAnAddressTwiceStops) {
  MemoryComposite c;
  // The address is the pair of field and index, so only a repeat of both counts as a duplicate.
  c.write.register_sub_file(4, 2);
  EXPECT_DEATH(c.write.register_sub_file(4, 2), "registered twice");
}

}  // namespace
}  // namespace tessera::directory
