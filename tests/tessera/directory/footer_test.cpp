/*
 * Tests the footer that closes a file: a JSON text, then its length and a magic number as four
 * little-endian bytes each. FooterWriter passes body bytes to an inner writer while it keeps their
 * CRC, and terminate appends the footer before it terminates the inner writer. footer_extract goes
 * the other way and splits a FileSlice into a Footer and a body slice. The tests feed it files
 * made by the writer, files put together by with_tail, and damaged copies. RecordingWriter takes
 * the place of the disk and records into variables of the test, since the FooterWriter owns it.
 */
#include "tessera/directory/footer.h"

#include <gtest/gtest.h>

#include "tessera/common/crc32.h"
#include "tessera/common/endian.h"

#include <random>

namespace tessera::directory {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Compared byte for byte with what the writer produces, so the order of the fields and the absence
// of spaces matter.
const std::string kEmptyJson = R"({"version":{"major":0,"minor":17,"patch":0,"index_format_version":4},"crc":0})";

// A sink that records what reaches it and whether it was terminated; it can be
// told to accept only a few bytes per write or to fail.
class RecordingWriter final : public common::TerminatingWrite {
 public:
  // Only references are kept, so both variables must outlive the FooterWriter that owns this sink.
  explicit RecordingWriter(Bytes& out, bool& terminated) : out_(out), terminated_(terminated) {}
  std::size_t chunk = 1 << 20;
  // Counts the writes that still succeed. At 0 every further write fails, and a negative value
  // means that none does.
  int fail_after_writes = -1;
  IoResult<std::size_t> write(std::span<const std::uint8_t> b) override {
    if (fail_after_writes == 0) return std::unexpected(IoError(IoErrorKind::Other, "disk full"));
    if (fail_after_writes > 0) --fail_after_writes;
    // With chunk = 4 a write of 9 bytes stores 4 and returns 4, and the caller has to offer the
    // other 5 again.
    const std::size_t n = std::min(chunk, b.size());
    out_.insert(out_.end(), b.begin(), b.begin() + n);
    return n;
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override {
    terminated_ = true;
    return {};
  }

 private:
  Bytes& out_;
  bool& terminated_;
};

// Builds body, JSON, length and magic in file order. The length is passed separately and not taken
// from json, so that a test can state a wrong one.
Bytes with_tail(const std::string& json, std::uint32_t len, std::uint32_t magic, const Bytes& body = {}) {
  Bytes out = body;
  out.insert(out.end(), json.begin(), json.end());
  common::append_le(out, len);
  common::append_le(out, magic);
  return out;
}

TEST(FooterWriterTest, EmptyBodyGivesTheSeventySevenByteFooter) {
  Bytes file;
  bool terminated = false;
  FooterWriter w(std::make_unique<RecordingWriter>(file, terminated));
  ASSERT_TRUE(w.terminate());
  EXPECT_TRUE(terminated);
  ASSERT_EQ(kEmptyJson.size(), 77u);
  EXPECT_EQ(file, with_tail(kEmptyJson, 77, 1337));
  // The length 77 is 0x4D and the magic 1337 is 0x0539, both stored with the low byte first.
  EXPECT_EQ(Bytes(file.end() - 8, file.end()), (Bytes{0x4D, 0, 0, 0, 0x39, 0x05, 0, 0}));
  const auto [footer, body] = *footer_extract(FileSlice(file));
  EXPECT_EQ(footer, Footer::of_crc(0));
  EXPECT_TRUE(body.is_empty());
}

TEST(FooterWriterTest, CrcCoversExactlyTheAcceptedBytes) {
  Bytes file;
  bool terminated = false;
  auto inner = std::make_unique<RecordingWriter>(file, terminated);
  inner->chunk = 4;  // partial writes
  FooterWriter w(std::move(inner));
  const std::string body = "123456789";
  // Only 4 of the 9 bytes are accepted, and the CRC may cover only those. Had it taken in all 9,
  // the bytes sent again by write_all would be counted twice.
  EXPECT_EQ(*w.write(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())), 4u);
  ASSERT_TRUE(w.write_all(std::string_view(body).substr(4)));
  // This is the well-known CRC-32 check value of "123456789". In decimal it is 3421780262, the
  // number expected in the JSON below.
  EXPECT_EQ(w.crc(), 0xCBF43926u);
  ASSERT_TRUE(w.terminate());
  const auto extracted = footer_extract(FileSlice(file));
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->first.crc, 0xCBF43926u);
  EXPECT_EQ(extracted->first.version, VERSION);
  EXPECT_EQ(extracted->second.read_bytes()->as_string_view(), body);
  // Dropping the 9 body bytes in front and the 8 bytes of length and magic at the end leaves just
  // the JSON.
  EXPECT_EQ(std::string(file.begin() + 9, file.end() - 8),
            R"({"version":{"major":0,"minor":17,"patch":0,"index_format_version":4},"crc":3421780262})");
}

TEST(FooterWriterTest, FailedWriteLeavesCrcAndFailedTerminateSkipsInner) {
  Bytes file;
  bool terminated = false;
  auto inner = std::make_unique<RecordingWriter>(file, terminated);
  // The write of "ab" uses up the one success. The write of "cd" then fails, and so does the
  // footer that terminate tries to write.
  inner->fail_after_writes = 1;
  FooterWriter w(std::move(inner));
  ASSERT_TRUE(w.write_all(std::string_view("ab")));
  EXPECT_FALSE(w.write_all(std::string_view("cd")));
  // The CRC is still that of "ab", so a rejected write must not be added to it.
  EXPECT_EQ(w.crc(), common::crc32_of("ab"));
  const auto r = w.terminate();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "disk full");
  EXPECT_FALSE(terminated);
}

TEST(FooterWriterDeathTest, UseAfterTerminateStops) {
  Bytes file;
  bool terminated = false;
  FooterWriter w(std::make_unique<RecordingWriter>(file, terminated));
  ASSERT_TRUE(w.terminate());
  // The check runs in a child process, so the stop of the process does not end the test run.
  EXPECT_DEATH(w.write_all(std::string_view("x")), "after terminate");
}

TEST(FooterExtractTest, ChecksInTheirOrder) {
  const std::string magic_message =
      "Footer magic byte mismatch. File corrupted or index was created using old an tessera version which is not "
      "supported anymore. Please use tessera 0.15 or above to recreate the index.";
  // Spaces after the object bring the JSON to exactly 50000 bytes, the largest length that passes.
  // The reader accepts trailing white space, so this case succeeds.
  const std::string padded = kEmptyJson + std::string(50000 - kEmptyJson.size(), ' ');
  struct Case {
    const char* name;
    Bytes file;
    IoErrorKind kind;
    std::string message;  // empty: succeeds
  };
  // The rows follow the order of the checks. Fewer than 4 bytes cannot hold a magic, and 4 to 7
  // bytes hold one but no length. A wrong magic is reported before a length above 50000. Then the
  // file must be large enough: "{}" with a stated length of 100 needs 108 bytes but has 10. The
  // JSON is parsed last.
  const Case cases[] = {
      {"0 bytes", {}, IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than 4 bytes (len=0)."},
      {"3 bytes", {1, 2, 3}, IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than 4 bytes (len=3)."},
      {"4 bytes", {0x39, 5, 0, 0}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"7 bytes", {0, 0, 0, 0x39, 5, 0, 0}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"bad magic", with_tail(kEmptyJson, 77, 1338), IoErrorKind::InvalidData, magic_message},
      {"bad magic beats bad length", with_tail("", 60000, 7), IoErrorKind::InvalidData, magic_message},
      {"len 50001", with_tail("", 50001, 1337), IoErrorKind::InvalidData,
       "Footer seems invalid as it suggests a footer len of 50001. File is corrupted, or the index was created with "
       "a different & old version of tessera."},
      {"len 50000 passes", with_tail(padded, 50000, 1337), IoErrorKind::Other, ""},
      {"too short for J", with_tail("{}", 100, 1337), IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than it's footer bytes (len=108)."},
      {"json cut", with_tail(R"({"crc":1,)", 9, 1337), IoErrorKind::UnexpectedEof, "EOF while parsing an object at line 1 column 9"},
  };
  for (const auto& c : cases) {
    const auto r = footer_extract(FileSlice(c.file));
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_TRUE(r->second.is_empty());
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

TEST(FooterExtractTest, ReadsOnlyInsideTheSlice) {
  // The footer of an inner file sits inside a bigger buffer.
  Bytes outer{9, 9, 9};
  const Bytes inner = with_tail(kEmptyJson, 77, 1337, Bytes{1, 2});
  outer.insert(outer.end(), inner.begin(), inner.end());
  outer.push_back(9);
  const FileSlice whole(outer);
  // The slice leaves out the closing 9, so its last four bytes are the magic. Counting from the
  // end of the whole buffer would be off by one byte and miss it. The body starts at 3 and not at
  // 0, because offsets stay relative to the buffer.
  const auto r = footer_extract(whole.slice(3, 3 + inner.size()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second.start(), 3u);
  EXPECT_EQ(r->second.len(), 2u);
}

TEST(FooterJsonTest, LenientReadingStrictFields) {
  // Fields may come in any order, unknown ones are skipped, and an array gives the values by
  // position. A missing or repeated field is an error, and so is 4294967296, one more than 32 bits
  // can hold. Skipped values must still be well formed, which is why 1e fails and 1e400 passes.
  const std::pair<std::string, bool> cases[] = {
      {R"({"crc":5,"version":{"index_format_version":4,"patch":0,"minor":17,"major":0}})", true},
      {R"( { "extra" : [1, {"a":2}], "version" : {"major":0,"minor":17,"patch":0,"index_format_version":4,"x":null}, "crc" : 5 } )", true},
      {R"([[0,17,0,4],5])", true},
      // Skipped values are not converted: out of range or lone surrogates pass.
      {R"({"note":1e400,"version":{"major":0,"minor":17,"patch":0,"index_format_version":4,"x":"\ud800"},"crc":5})", true},
      {R"({"note":1e,"version":{"major":0,"minor":17,"patch":0,"index_format_version":4},"crc":5})", false},
      {R"({"version":{"major":0,"minor":17,"patch":0,"index_format_version":4}})", false},
      {R"({"version":{"major":0,"minor":17,"patch":0,"index_format_version":4},"crc":5} x)", false},
      {R"({"version":{"major":0,"minor":17,"patch":0,"index_format_version":4},"crc":5,"crc":5})", false},
      {R"({"version":{"major":0,"minor":17,"patch":0,"index_format_version":4},"crc":4294967296})", false},
      {R"({"version":{"major":0,"minor":17,"patch":0},"crc":5})", false},
      {R"({"version":"0.17","crc":5})", false},
      {R"("footer")", false},
  };
  for (const auto& [text, ok] : cases) {
    const auto r = Footer::from_json(text);
    EXPECT_EQ(r.has_value(), ok) << text << (r ? "" : " -> " + r.error().message());
    if (ok) {
      EXPECT_EQ(*r, Footer::of_crc(5)) << text;
    } else {
      EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData) << text;
    }
  }
  // rfind with position 0 matches only at the start, so this tests a prefix and leaves the rest of
  // the message open.
  EXPECT_EQ(Footer::from_json(R"({"version":"0.17","crc":5})").error().message().rfind("invalid type: string \"0.17\", expected struct Version", 0), 0u);
  EXPECT_NE(Footer::from_json(R"({"version":{"major":0,"minor":17,"patch":0,"index_format_version":4}})").error().message().find("missing field `crc`"), std::string::npos);
}

TEST(FooterTest, CompatibilityLooksAtTheIndexFormatOnly) {
  // The version 9.99.3 differs in all three parts, yet the equal index format 4 is enough.
  EXPECT_TRUE((Footer{{9, 99, 3, 4}, 0}).is_compatible());
  // One format below and one above the supported 4: newer files are refused just like older ones.
  for (std::uint32_t format : {3u, 5u}) {
    const Footer f{{0, 17, 0, format}, 0};
    const auto r = f.check_compatible();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, OpenReadError::Kind::IncompatibleIndex);
    EXPECT_EQ(r.error().incompatibility->index_version.index_format_version, format);
    EXPECT_EQ(TesseraError(r.error()).kind(), TesseraError::Kind::IncompatibleIndex);
  }
}

}  // namespace
}  // namespace tessera::directory

namespace tessera::directory {
namespace {

// Damaged files: random tails, random JSON bytes and every truncation of a good
// file give a footer or an error, never a read outside the slice.
TEST(FooterExtractFuzzTest, DamagedFilesFailCleanly) {
  Bytes good;
  bool terminated = false;
  {
    FooterWriter w(std::make_unique<RecordingWriter>(good, terminated));
    ASSERT_TRUE(w.write_all(std::string_view("body bytes")));
    ASSERT_TRUE(w.terminate());
  }
  // The loop stops before the full size, so each cut loses at least the last byte of the magic and
  // none may succeed.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    const auto r = footer_extract(FileSlice(Bytes(good.begin(), good.begin() + cut)));
    EXPECT_FALSE(r) << cut;
  }
  // The fixed seed makes every run damage the same bytes, so a failure can be repeated.
  std::mt19937 rng(99);
  for (int round = 0; round < 5000; ++round) {
    Bytes file = good;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) file[rng() % file.size()] = static_cast<std::uint8_t>(rng());
    // Without this, a round that hits the magic would end at the first check. Repairing the magic
    // in about a third of the rounds, with a length from 0 to 119, lets the damage reach the later
    // steps.
    if (rng() % 3 == 0) {
      // A plausible length word pointing anywhere.
      common::store_u32_le(file.data() + file.size() - 8, rng() % 120);
      common::store_u32_le(file.data() + file.size() - 4, FOOTER_MAGIC_NUMBER);
    }
    const auto r = footer_extract(FileSlice(file));
    // Success is allowed, for a change may hit only the body or write the value that was there.
    // Even then the body must leave room for the 8 bytes of length and magic.
    if (r) {
      EXPECT_LE(r->second.len() + 8, file.size());
    }
  }
}

}  // namespace
}  // namespace tessera::directory
