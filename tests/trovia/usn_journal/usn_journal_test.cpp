/*
 * Checks the reading of a volume's file records: decoding the raw enumeration buffers, building
 * paths from parent references, and the whole run with its log lines and error texts. The parser
 * tests assemble buffers record by record and damage single fields, to see whether the walk stops
 * or goes on. The path tests use small hand-made maps. The remaining tests put a fake volume
 * behind the reader; it hands out prepared buffers one call at a time and then an error code,
 * which either ends the run normally or makes it fail.
 */
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/platform/usn_record.h"
#include "src/usn_journal/usn_journal.h"
#include "tessera/common/endian.h"
#include "tessera/json/utf8.h"
#include "tessera/log/log.h"

namespace uj = trovia::usn_journal;
namespace pf = trovia::platform;
namespace c = tessera::common;
using tessera::log::Level;
using tessera::log::ScopedCapture;

namespace {

// The result is a byte string with two bytes for each ASCII character, so its size() is the name
// length in bytes that the record needs.
std::string utf16(std::string_view text) {
  std::string out;
  tessera::json::append_utf16le(out, text);
  return out;
}

// An enumeration buffer built record by record.
class Buffer {
 public:
  // A buffer begins with eight little-endian bytes holding the reference number from which the
  // next call has to continue; the records follow from offset 8.
  explicit Buffer(std::uint64_t continuation = 0) : bytes_(8) { c::store_u64_le(bytes_.data(), continuation); }
  Buffer& record(std::uint64_t ref, std::uint64_t parent, std::string_view name, bool dir = false) {
    return raw_name(ref, parent, utf16(name), dir);
  }
  Buffer& raw_name(std::uint64_t ref, std::uint64_t parent, const std::string& name16, bool dir = false) {
    std::size_t at = bytes_.size();
    // Grown before the span is taken, because resize may move the storage. The value 0x10 below is
    // the Windows attribute bit for a directory.
    bytes_.resize(at + pf::usn_record_size(name16.size()));
    pf::encode_usn_record(std::span(bytes_).subspan(at), {ref, parent, dir ? 0x10u : 0u, name16});
    // Remembers where the newest record begins. The field setters work relative to it, so they
    // must be chained right after the record they are meant to damage.
    last_ = at;
    return *this;
  }
  // Overwrites a field of the last record.
  Buffer& set_u16(std::size_t offset, std::uint16_t v) {
    c::store_u16_le(bytes_.data() + last_ + offset, v);
    return *this;
  }
  Buffer& set_u32(std::size_t offset, std::uint32_t v) {
    c::store_u32_le(bytes_.data() + last_ + offset, v);
    return *this;
  }
  // Takes the new size of the whole buffer, continuation included, not a number of bytes to
  // remove.
  Buffer& truncate(std::size_t n) {
    bytes_.resize(n);
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t last_ = 0;
};

std::vector<std::string> names(const std::vector<uj::UsnEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::vector<uj::UsnEntry> parse(const Buffer& b, uj::UsnCounts& counts) {
  std::vector<uj::UsnEntry> entries;
  uj::parse_usn_buffer(b.bytes(), entries, counts);
  return entries;
}

// Of the four records two are dot entries and drop out, leaving a total of 2 with one directory.
// The second value of each expected entry is still empty, since paths are built only after
// parsing.
TEST(UsnBuffer, KeepsEntriesAndSkipsDotsUncounted) {
  Buffer b;
  b.record(5, 5, ".", true).record(0x30, 5, "docs", true).record(0x31, 0x30, "..").record(0x32, 0x30, "a.txt");
  uj::UsnCounts counts;
  auto entries = parse(b, counts);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (uj::UsnEntry{"docs", "", "", 0x30, 5, true}));
  EXPECT_EQ(entries[1], (uj::UsnEntry{"a.txt", "", "txt", 0x32, 0x30, false}));
  EXPECT_EQ(counts.total, 2);
  EXPECT_EQ(counts.directories, 1);
}

TEST(UsnBuffer, DamagedRecordsStopOrSkipSafely) {
  struct Case {
    const char* what;
    Buffer buffer;
    std::vector<std::string> kept;
  };
  auto base = [] { return Buffer().record(0x40, 5, "first"); };
  std::vector<Case> cases;
  // Offset 0 holds the record's length, by which the walk advances. With zero it could not move
  // on, so the intact record behind it is not reached either.
  cases.push_back({"zero length stops the buffer", base().record(0x41, 5, "x").set_u32(0, 0).record(0x42, 5, "after"),
                   {"first"}});
  cases.push_back({"length past the end stops the buffer", base().record(0x41, 5, "x").set_u32(0, 4096), {"first"}});
  // The first record takes at least 70 bytes, a 60-byte header and ten bytes of name. Of the 112
  // bytes kept, eight are the continuation, so at most 34 are left for the second record, less
  // than a header.
  cases.push_back({"header cut short is not read", base().record(0x41, 5, "cut").truncate(8 + 64 + 40), {"first"}});
  // Offset 58 holds where the name begins within the record. The record's length is still good, so
  // the walk can step over it and reach the next one; the same holds for the name length at offset
  // 56 below.
  cases.push_back({"name past the end skips that record",
                   base().record(0x41, 5, "far").set_u16(58, 4000).record(0x42, 5, "next"),
                   {"first", "next"}});
  cases.push_back({"empty name skips that record", base().record(0x41, 5, "e").set_u16(56, 0).record(0x42, 5, "next"),
                   {"first", "next"}});
  cases.push_back({"only the continuation", Buffer(), {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uj::UsnCounts counts;
    auto entries = parse(c.buffer, counts);
    EXPECT_EQ(names(entries), c.kept);
    EXPECT_EQ(counts.total, static_cast<std::int32_t>(c.kept.size()));
  }
}

TEST(UsnBuffer, LoneSurrogateBecomesReplacementCharacter) {
  std::string name16 = utf16("a");
  // The length is given because the first byte is zero; built from the pointer alone, the string
  // would be empty.
  name16 += std::string("\x00\xD8", 2);  // U+D800 alone
  name16 += utf16("b");
  uj::UsnCounts counts;
  auto entries = parse(Buffer().raw_name(0x50, 5, name16), counts);
  ASSERT_EQ(entries.size(), 1u);
  // EF BF BD is U+FFFD in UTF-8. The literal is split because the letter b would otherwise be read
  // as another hex digit of the escape.
  EXPECT_EQ(entries[0].name, "a\xEF\xBF\xBD" "b");
}

TEST(UsnBuffer, Extensions) {
  struct Case {
    const char* name;
    bool dir;
    const char* ext;
  };
  // The text after the last dot counts, with its case kept and even when the dot comes first. A
  // directory has no extension, whatever its name.
  const Case cases[] = {
      {"archive.tar.gz", false, "gz"}, {".gitignore", false, "gitignore"}, {"README", false, ""},
      {"name.", false, ""},            {"photos.2020", true, ""},          {"Report.DOCX", false, "DOCX"},
  };
  for (const Case& c : cases) EXPECT_EQ(uj::usn_extension(c.name, c.dir), c.ext) << c.name;
}

TEST(UsnPath, RootsMissingParentsAndCycles) {
  // Each entry gives name, parent reference and directory flag. The root is reference 5; its long
  // form has the same low 48 bits, with a sequence number in the top 16.
  uj::UsnRefMap map;
  map[0x10] = {"Users", 5, true};
  map[0x11] = {"a", 0x10, true};
  map[0x12] = {"b", 0x0005000000000005ULL, true};  // the long form of the root
  map[0x20] = {"orphan", 0x99, true};              // its parent is not in the map
  map[0x30] = {"x", 0x31, true};                   // x and y are each other's parent
  map[0x31] = {"y", 0x30, true};
  struct Case {
    std::uint64_t ref;
    const char* root;
    const char* path;
  };
  // A parent missing from the map ends the climb, and the path hangs directly under the root. In
  // the cycle, starting at x, the climb takes y and stops on meeting x again, which gives y/x. An
  // unknown reference yields the root alone.
  const Case cases[] = {
      {5, "/mnt/d", "/mnt/d"},
      {0x0005000000000005ULL, "/mnt/d", "/mnt/d"},
      {0x10, "/mnt/d", "/mnt/d/Users"},
      {0x11, "/mnt/d", "/mnt/d/Users/a"},
      {0x12, "", "/b"},
      {0x20, "/mnt/d", "/mnt/d/orphan"},
      {0x99, "/mnt/d", "/mnt/d"},
      {0x30, "/mnt/d", "/mnt/d/y/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(uj::build_usn_path(c.ref, map, c.root), c.path) << std::hex << c.ref;
  EXPECT_EQ(uj::build_usn_path(0x10, {}, "/mnt/d"), "/mnt/d");
  // A lone slash becomes an empty prefix, so that joining gives /b and not //b.
  EXPECT_EQ(uj::usn_root_prefix("/"), "");
  EXPECT_EQ(uj::usn_root_prefix("/media/u/stick/"), "/media/u/stick");
}

// A volume that answers with prepared buffers, then with a final error code.
class FakeVolume : public pf::UsnVolume {
 public:
  std::deque<std::vector<std::uint8_t>> buffers;
  int final_error = pf::kErrorHandleEof;
  bool query_fails = false;
  // Start reference of each call in order, which lets a test check that the continuation of one
  // buffer is passed to the next call.
  std::vector<std::uint64_t> starts;

  std::expected<pf::UsnJournalData, int> query_usn_journal() override {
    if (query_fails) return std::unexpected(1179);
    return pf::UsnJournalData{0xABCD, 4096};
  }
  std::expected<std::uint32_t, int> enum_usn_data(const pf::MftEnumData& in, std::span<std::uint8_t> out) override {
    starts.push_back(in.start_file_reference_number);
    // The upper bound must be the next USN that the journal query returned, so the query has to
    // come before the enumeration.
    EXPECT_EQ(in.high_usn, 4096);
    if (buffers.empty()) return std::unexpected(final_error);
    auto b = std::move(buffers.front());
    buffers.pop_front();
    if (b.size() > out.size()) return std::unexpected(122);  // ERROR_INSUFFICIENT_BUFFER
    std::memcpy(out.data(), b.data(), b.size());
    return static_cast<std::uint32_t>(b.size());
  }
};

// The plain pointer lets a test fill the volume after the reader has taken ownership. Moving the
// unique_ptr leaves the object where it is, so the pointer stays valid as long as the reader keeps
// the volume.
std::pair<uj::UsnJournalReader, FakeVolume*> fake_reader(std::string mount) {
  auto volume = std::make_unique<FakeVolume>();
  FakeVolume* raw = volume.get();
  return {uj::UsnJournalReader{std::move(mount), std::move(volume)}, raw};
}

TEST(UsnJournal, ReadsEveryBufferAndBuildsPaths) {
  auto [reader, volume] = fake_reader("/mnt/d/");
  volume->buffers.push_back(Buffer(0x40).record(5, 5, ".", true).record(0x30, 5, "docs", true).bytes());
  volume->buffers.push_back(Buffer(0x99).record(0x40, 0x30, "报告.docx").record(0x41, 0x77, "lost.txt").bytes());
  ScopedCapture capture(Level::Info);
  auto entries = uj::read_usn_journal(reader);
  ASSERT_TRUE(entries) << entries.error();
  // Two buffers take three calls: the last one starts at 0x99 and receives the end code.
  EXPECT_EQ(volume->starts, (std::vector<std::uint64_t>{0, 0x40, 0x99}));
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].full_path, "/mnt/d/docs");
  // The parent came in the first buffer and the file in the second, so paths have to be resolved
  // over the entries of all buffers. The mount's trailing slash is gone from the paths but stays
  // in the log line; 43981 there is 0xABCD in decimal.
  EXPECT_EQ((*entries)[1].full_path, "/mnt/d/docs/报告.docx");
  EXPECT_EQ((*entries)[1].extension, "docx");
  EXPECT_EQ((*entries)[2].full_path, "/mnt/d/lost.txt");
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                    "开始从 /mnt/d/ 读取 USN Journal",
                                    "USN Journal ID: 43981, NextUsn: 4096",
                                    "USN Journal 读取完成: 总计 3 个条目 (1 个目录, 2 个文件)",
                                    "开始构建文件路径树...",
                                    "路径构建完成",
                                }));
}

TEST(UsnJournal, EndOnTheFirstCallGivesNothingAndAZeroSummary) {
  auto [reader, volume] = fake_reader("/");
  ScopedCapture capture(Level::Info);
  auto entries = uj::read_usn_journal(reader);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
  EXPECT_EQ(capture.messages()[2], "USN Journal 读取完成: 总计 0 个条目 (0 个目录, 0 个文件)");
}

TEST(UsnJournal, FailuresAreTexts) {
  {
    auto [reader, volume] = fake_reader("/");
    volume->buffers.push_back(Buffer(0x40).record(0x30, 5, "docs", true).bytes());
    // Any entries read before a real error are discarded: one good buffer has been delivered, and
    // the result is still an error text.
    volume->final_error = 1;  // ERROR_INVALID_FUNCTION
    auto entries = uj::read_usn_journal(reader);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(), "DeviceIoControl (ENUM_USN_DATA) 失败: 1");
  }
  {
    auto [reader, volume] = fake_reader("/");
    volume->query_fails = true;
    auto entries = uj::read_usn_journal(reader);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(), "查询 USN Journal 失败: 1179");
  }
  auto opened = uj::open_usn_volume("/no/such/mount");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "打开卷 /no/such/mount 失败: 2 (需要管理员权限)");
}

// Half of each 12,000 records are dots, so each buffer adds 6,000 entries and the total passes
// 10,000 once. Counting the dots would give 24,000 and a second line. The reference numbers repeat
// in the second buffer, and both sets are kept.
TEST(UsnJournal, ProgressLineEveryTenThousandKeptEntries) {
  auto [reader, volume] = fake_reader("/v");
  for (std::uint64_t part = 0; part < 2; ++part) {
    Buffer b(0x100000 * (part + 1));
    for (std::uint64_t i = 0; i < 12'000; ++i) b.record(0x100 + i, 5, i % 2 ? "f" : ".");  // dots are not counted
    volume->buffers.push_back(b.bytes());
  }
  // Captures from Debug upwards, because the progress lines are looked for among all messages and
  // picked out by their opening word.
  ScopedCapture capture(Level::Debug);
  auto entries = uj::read_usn_journal(reader);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 12'000u);
  std::vector<std::string> progress;
  for (const auto& line : capture.messages())
    if (line.starts_with("已读取")) progress.push_back(line);
  EXPECT_EQ(progress, std::vector<std::string>{"已读取 10000 个条目 (目录: 0)"});
}

}  // namespace
