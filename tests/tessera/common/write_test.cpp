/*
 * Tests the writer interface, then a writer that counts, then CRC-32. A scripted writer plays
 * short writes and errors so that the loop in write_all can be followed call by call. The counting
 * writer wraps another one and adds up what that one accepted. The checksum is compared with known
 * values, with itself over split input, and with a table-driven version that serves as the
 * reference.
 */
#include "tessera/common/write.h"

#include <gtest/gtest.h>

#include "tessera/common/counting_writer.h"
#include "tessera/common/crc32.h"

namespace tessera::common {
namespace {

// Accepts at most `chunk` bytes a call, after failing per a script.
class ScriptedWriter final : public TerminatingWrite {
 public:
  std::vector<IoResult<std::size_t>> script;  // consumed front first; then accepts `chunk`
  std::size_t chunk = 3;
  std::vector<std::uint8_t> bytes;
  IoResult<std::size_t> write(std::span<const std::uint8_t> b) override {
    if (!script.empty()) {
      // Copied out first, because erase destroys the front element.
      auto r = script.front();
      script.erase(script.begin());
      if (!r) return r;
      const std::size_t n = std::min(*r, b.size());
      bytes.insert(bytes.end(), b.begin(), b.begin() + n);
      return n;
    }
    const std::size_t n = std::min(chunk, b.size());
    bytes.insert(bytes.end(), b.begin(), b.begin() + n);
    return n;
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override { return {}; }
};

const std::vector<std::uint8_t> kData{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

TEST(WriteTest, WriteAllLoopsRetriesInterruptsAndStopsOnZero) {
  ScriptedWriter w;
  w.script.push_back(std::unexpected(IoError(IoErrorKind::Interrupted, "eintr")));
  // After the retried interrupt the calls take 2, 3, 3 and 2 bytes, the last three under chunk.
  w.script.push_back(std::size_t{2});
  ASSERT_TRUE(w.write_all(std::span<const std::uint8_t>(kData)));
  EXPECT_EQ(w.bytes, kData);

  ScriptedWriter zero;
  zero.script.push_back(std::size_t{4});
  // A write that accepts nothing becomes an error, since repeating it might never make progress.
  zero.script.push_back(std::size_t{0});
  const auto r = zero.write_all(std::span<const std::uint8_t>(kData));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::WriteZero);
  EXPECT_EQ(r.error().message(), "failed to write whole buffer");

  ScriptedWriter failing;
  failing.script.push_back(std::unexpected(IoError(IoErrorKind::PermissionDenied, "no")));
  EXPECT_EQ(failing.write_all(std::span<const std::uint8_t>(kData)).error().kind(), IoErrorKind::PermissionDenied);
}

TEST(WriteTest, VectoredWriteTakesFirstNonEmptyBuffer) {
  VecWriter w;
  const std::vector<std::uint8_t> a{}, b{7, 8}, c{9};
  const std::span<const std::uint8_t> bufs[] = {a, b, c};
  // The empty a is skipped, as returning its 0 would look like a writer that accepts nothing; c is
  // left for a later call.
  EXPECT_EQ(*w.write_vectored(bufs), 2u);
  EXPECT_EQ(w.bytes(), b);
}

TEST(CountingWriterTest, CountsAcceptedBytesOnly) {
  ScriptedWriter inner;
  inner.script.push_back(std::size_t{2});
  inner.script.push_back(std::unexpected(IoError(IoErrorKind::Other, "x")));
  CountingWriter counter(inner);
  EXPECT_EQ(*counter.write(std::span<const std::uint8_t>(kData)), 2u);
  EXPECT_FALSE(counter.write(std::span<const std::uint8_t>(kData)));
  EXPECT_EQ(counter.written_bytes(), 2u);
  // The script is used up, so ten bytes pass in chunks of three. With the 2 before and the 4 of
  // the u32 the count reaches 16.
  ASSERT_TRUE(counter.write_all(std::span<const std::uint8_t>(kData)));
  ASSERT_TRUE(counter.write_u32_le(7));
  EXPECT_EQ(counter.written_bytes(), 16u);

  CountingWriter owning(std::make_unique<VecWriter>());
  ASSERT_TRUE(owning.write_u64_le(0x0102030405060708ull));
  ASSERT_TRUE(owning.terminate());
  auto released = std::move(owning).release();
  auto* vec = dynamic_cast<VecWriter*>(released.get());
  ASSERT_NE(vec, nullptr);
  EXPECT_TRUE(vec->terminated());
  EXPECT_EQ(vec->bytes(), (std::vector<std::uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(Crc32Test, KnownValuesAndIncrementalUpdates) {
  EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32_of(""), 0u);
  EXPECT_EQ(crc32_of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  std::vector<std::uint8_t> big(100'000);
  // i * 131 alone repeats every 256 bytes; adding i >> 8 makes neighbouring blocks differ.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  const std::uint32_t whole = crc32_of(big);
  // The cuts include an empty first part and sizes at or next to 64 and 128.
  for (std::size_t cut : {0ul, 1ul, 63ul, 64ul, 127ul, 128ul, 129ul, 4096ul, 99'999ul}) {
    Crc32 crc;
    crc.update(std::span<const std::uint8_t>(big).first(cut));
    crc.update(std::span<const std::uint8_t>(big).subspan(cut));
    EXPECT_EQ(crc.finalize(), whole) << cut;
  }
}

}  // namespace
}  // namespace tessera::common

namespace tessera::common {
namespace {

TEST(Crc32Test, FoldingPathAgreesWithTableForEveryLengthAndAlignment) {
  std::vector<std::uint8_t> data(5000 + 64);
  // A fixed seed gives the same bytes in each run; unsigned overflow in the step wraps by
  // definition.
  std::uint32_t x = 12345;
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
  for (std::size_t offset : {0ul, 1ul, 7ul, 15ul}) {
    // Short inputs, the 128-byte and 1 KiB thresholds, and every 16-byte remainder.
    for (std::size_t len = 0; len <= 2600; len += len < 600 || (len > 1000 && len < 1300) ? 1 : 7) {
      // Lengths go up by one below 600 and again between 1000 and 1300, elsewhere by 7, which
      // shares no factor with 16 and so still reaches each remainder.
      const auto span = std::span<const std::uint8_t>(data).subspan(offset, len);
      ASSERT_EQ(crc32_of(span), crc32_table_only(span)) << offset << " " << len;
    }
    const auto big = std::span<const std::uint8_t>(data).subspan(offset, 5000);
    ASSERT_EQ(crc32_of(big), crc32_table_only(big));
  }
}

}  // namespace
}  // namespace tessera::common
