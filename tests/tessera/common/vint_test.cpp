/*
 * Pins a variable-length integer format that stores seven bits a byte, lowest group first, with
 * the top bit set on the last byte. The encoders fill a buffer, append to a vector or write to a
 * writer and have to agree on the bytes; the readers advance a span or an OwnedBytes past what
 * they decode. Checked readers return an error and consume nothing, while the unchecked 32-bit
 * reader ends the process on broken input. The later tests build runs and length-prefixed lists on
 * the same format.
 */
#include "tessera/common/vint.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessera::common {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(VIntTest, EncodingTable) {
  // 300 is 2 * 128 + 44, so 0x2C comes first and then 2 with the stop bit, 0x82. For 0xFFFFFFFF
  // four bytes carry 28 bits and the last the remaining four, 0x0F | 0x80 = 0x8F. With 2^63 nine
  // bytes carry 63 zero bits and the tenth carries the top one.
  const std::pair<std::uint64_t, Bytes> cases[] = {
      {0, {0x80}},
      {1, {0x81}},
      {127, {0xFF}},
      {128, {0x00, 0x81}},
      {300, {0x2C, 0x82}},
      {16383, {0x7F, 0xFF}},
      {16384, {0x00, 0x00, 0x81}},
      {0xFFFFFFFFull, {0x7F, 0x7F, 0x7F, 0x7F, 0x8F}},
      {1ull << 63, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81}},
      {~0ull, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}},
  };
  for (const auto& [value, want] : cases) {
    std::array<std::uint8_t, VINT_MAX_LEN> buf;
    const auto n = vint_encode(value, buf);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), want) << value;
    EXPECT_EQ(vint_len(value), want.size()) << value;
    Bytes appended{0xAA};
    vint_append(value, appended);
    EXPECT_EQ(Bytes(appended.begin() + 1, appended.end()), want);
    VecWriter w;
    ASSERT_TRUE(vint_write(value, w));
    EXPECT_EQ(w.bytes(), want);

    std::span<const std::uint8_t> cursor(want);
    EXPECT_EQ(*vint_read(cursor), value);
    EXPECT_TRUE(cursor.empty());
    if (value <= UINT32_MAX) {
      std::array<std::uint8_t, VINT_U32_MAX_LEN> b32;
      const auto n32 = vint_encode_u32(static_cast<std::uint32_t>(value), b32);
      EXPECT_EQ(Bytes(b32.begin(), b32.begin() + n32), want);
      std::span<const std::uint8_t> c32(want);
      EXPECT_EQ(vint_read_u32_unchecked(c32), value);
      EXPECT_TRUE(c32.empty());
    }
  }
}

TEST(VIntTest, ReadAdvancesOnlyPastOneValue) {
  const Bytes data{0x2C, 0x82, 0xFF, 0x80};
  std::span<const std::uint8_t> cursor(data);
  EXPECT_EQ(*vint_read(cursor), 300u);
  EXPECT_EQ(*vint_read(cursor), 127u);
  EXPECT_EQ(*vint_read(cursor), 0u);
  EXPECT_TRUE(cursor.empty());
  OwnedBytes owned(data);
  EXPECT_EQ(*vint_read(owned), 300u);
  EXPECT_EQ(owned.len(), 2u);
}

TEST(VIntTest, BadInputFailsWithoutConsuming) {
  // Up to nine bytes without a stop bit count as cut off, since a tenth could still end the value;
  // ten without one are invalid whatever follows.
  const std::pair<Bytes, std::string> cases[] = {
      {{}, "Reach end of buffer while reading VInt"},
      {{0x00, 0x00}, "Reach end of buffer while reading VInt"},
      {{0x7F, 0x7F, 0x7F}, "Reach end of buffer while reading VInt"},
      {Bytes(9, 0x00), "Reach end of buffer while reading VInt"},
      {Bytes(10, 0x7F), "Invalid VInt: more than 10 bytes"},
      {Bytes(11, 0x7F), "Invalid VInt: more than 10 bytes"},
      {[] { Bytes b(11, 0x00); b.push_back(0x81); return b; }(), "Invalid VInt: more than 10 bytes"},
      // A 10th byte above 81 holds bits past the 64th: nine 00 then 82 is not 0.
      {[] { Bytes b(9, 0x00); b.push_back(0x82); return b; }(), "Invalid VInt: value does not fit in 64 bits"},
      {[] { Bytes b(9, 0x7F); b.push_back(0xFF); return b; }(), "Invalid VInt: value does not fit in 64 bits"},
  };
  for (const auto& [data, message] : cases) {
    std::span<const std::uint8_t> cursor(data);
    const auto r = vint_read(cursor);
    ASSERT_FALSE(r) << data.size();
    EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().message(), message);
    EXPECT_EQ(cursor.size(), data.size());
    OwnedBytes owned(data);
    EXPECT_FALSE(vint_read(owned));
    EXPECT_EQ(owned.len(), data.size());
  }
}

TEST(VIntTest, U32ReaderLooksAtFiveBytesAtMost) {
  // Four groups of 7 bits plus 4 bits fill a u32, so the reader stops after 0x8F and leaves the
  // 0x81.
  const Bytes data{0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 0x81};
  std::span<const std::uint8_t> cursor(data);
  EXPECT_EQ(vint_read_u32_unchecked(cursor), 0xFFFFFFFFu);
  EXPECT_EQ(cursor.size(), 1u);
  // Five empty groups shift the last payload bit by 35, giving 2^35: a valid 64-bit value that
  // does not fit 32 bits.
  const Bytes big{0x00, 0x00, 0x00, 0x00, 0x00, 0x81};
  std::span<const std::uint8_t> checked(big);
  EXPECT_FALSE(vint_read_u32(checked));
}

TEST(VIntDeathTest, U32ReaderStopsOnOwnDataThatIsBroken) {
  const Bytes data{0x00, 0x00, 0x00, 0x00, 0x00, 0x81};
  EXPECT_DEATH(
      {
        std::span<const std::uint8_t> cursor(data);
        vint_read_u32_unchecked(cursor);
      },
      "Corrupted data. Invalid VInt 32");
  // Input that ends before a stop bit dies with the same text as input that is too long.
  const Bytes cut{0x00};
  EXPECT_DEATH(
      {
        std::span<const std::uint8_t> cursor(cut);
        vint_read_u32_unchecked(cursor);
      },
      "Corrupted data. Invalid VInt 32");
}

TEST(VIntRunTest, SortedAndUnsortedRunsRoundTrip) {
  const std::vector<std::uint32_t> sorted{5, 6, 6, 200, 70000, 0xFFFFFFFFu};
  std::array<std::uint8_t, 127 * 5> scratch;
  // The 3 is the base for the first delta: 5 - 3 = 2, then 6 - 5 = 1, and the repeated 6 gives 0.
  // Decoding needs the same base.
  const auto bytes = vint_compress_sorted(sorted, 3, scratch);
  // 2, 1, 0, 194, 69800, big delta.
  EXPECT_EQ(bytes[0], 0x82);
  EXPECT_EQ(bytes[1], 0x81);
  EXPECT_EQ(bytes[2], 0x80);
  std::vector<std::uint32_t> out(sorted.size());
  // The run stores no count: the size of the output sets how many values are read, and the result
  // is the number of bytes consumed.
  EXPECT_EQ(*vint_uncompress_sorted(bytes, out, 3), bytes.size());
  EXPECT_EQ(out, sorted);

  const std::vector<std::uint32_t> unsorted{9, 1, 300, 0, 0xFFFFFFFFu};
  const auto ubytes = vint_compress_unsorted(unsorted, scratch);
  std::vector<std::uint32_t> uout(unsorted.size());
  EXPECT_EQ(*vint_uncompress_unsorted(ubytes, uout), ubytes.size());
  EXPECT_EQ(uout, unsorted);

  // One value short.
  std::vector<std::uint32_t> more(unsorted.size() + 1);
  EXPECT_EQ(vint_uncompress_unsorted(ubytes, more).error().message(), "Reach end of buffer while reading VInt");
}

TEST(VIntListTest, PrefixedListsRoundTripAndRejectCutData) {
  Bytes data;
  const Bytes payload{1, 2, 3};
  vint_append_bytes(payload, data);
  vint_append_u64_list(std::vector<std::uint64_t>{0, 300, ~0ull}, data);
  OwnedBytes owned(data);
  const auto got = vint_read_bytes(owned);
  ASSERT_TRUE(got);
  EXPECT_EQ(Bytes(got->begin(), got->end()), payload);
  EXPECT_EQ(*vint_read_u64_list(owned), (std::vector<std::uint64_t>{0, 300, ~0ull}));
  EXPECT_TRUE(owned.empty());

  // 0x85 announces five bytes and two follow. The failed read gives the prefix back too, so the
  // length stays 3.
  OwnedBytes short_bytes(Bytes{0x85, 1, 2});
  const auto r = vint_read_bytes(short_bytes);
  EXPECT_EQ(r.error().kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(r.error().message(), "failed to fill whole buffer");
  EXPECT_EQ(short_bytes.len(), 3u);

  // A count far beyond the data is refused before anything is reserved.
  Bytes huge;
  vint_append(~0ull, huge);
  OwnedBytes huge_bytes(huge);
  EXPECT_FALSE(vint_read_u64_list(huge_bytes));
}

}  // namespace
}  // namespace tessera::common
