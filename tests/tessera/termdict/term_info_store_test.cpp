// The bit-packed store of term infos: exact bytes, block boundaries, round trips
// and refusals of records and bytes it cannot represent.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/termdict/term_info_store.h"
#include "tests/support/set_up.h"

namespace tessera::termdict {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Leaving out the last two arguments gives an empty positions range at 0, which is how these tests
// write a record without positions.
TermInfo info(std::uint32_t df, std::uint64_t ps, std::uint64_t pe, std::uint64_t qs = 0, std::uint64_t qe = 0) {
  return TermInfo{df, {ps, pe}, {qs, qe}};
}

Bytes serialize(const std::vector<TermInfo>& infos) {
  TermInfoStoreWriter w;
  for (const auto& t : infos) EXPECT_TRUE(w.write_term_info(t).has_value());
  return w.serialize_to_vec();
}

TermInfoStore open_store_ok(Bytes bytes) {
  auto s = TermInfoStore::open(common::OwnedBytes(std::move(bytes)));
  ::tessera::testing::require_set_up(s);
  return std::move(*s);
}

// Contiguous records with varied sizes, some without positions.
std::vector<TermInfo> contiguous(std::size_t n, std::uint32_t seed, bool positions = true) {
  std::mt19937_64 rng(seed);
  std::vector<TermInfo> out;
  std::uint64_t p = 0, q = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Without positions every range stays at 0 to 0. With them, each range starts at the running
    // total where the last one ended, because the writer refuses gaps. Lengths of 0 are possible.
    const std::uint64_t pl = rng() % 5000, ql = positions ? rng() % 20000 : 0;
    out.push_back(info(static_cast<std::uint32_t>(rng() % 100000), p, p + pl, q, q + ql));
    p += pl;
    q += ql;
  }
  return out;
}

TEST(TermInfoStore, WorkedExample) {
  const Bytes b = serialize({info(3, 0, 10), info(1, 10, 14)});
  // The block's first term sits in the meta, and the packed part holds the rest, lowest bits
  // first. In 0xDA, 0x01 the low four bits are 10, the second term's postings start; the next bit
  // is its doc_freq, 1; the next four bits are 14, the closing entry that gives its end. That
  // makes 9 bits, so 2 bytes. The positions width is 0, so positions take no bits.
  const Bytes expected = {
      39, 0, 0, 0, 0, 0, 0, 0,  // metas length
      2,  0, 0, 0, 0, 0, 0, 0,  // terms
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // data offset
      0x03, 0x00, 0x00, 0x00,                          // doc_freq
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // postings start
      0x0A, 0x00, 0x00, 0x00,                          // postings length
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // positions start
      0x00, 0x00, 0x00, 0x00,                          // positions length
      0x01, 0x04, 0x00,                                // widths
      0xDA, 0x01,                                      // packed entries
  };
  EXPECT_EQ(b, expected);
  const TermInfoStore s = open_store_ok(b);
  EXPECT_EQ(s.num_terms(), 2u);
  EXPECT_EQ(s.get(0).value(), info(3, 0, 10));
  EXPECT_EQ(s.get(1).value(), info(1, 10, 14));
}

TEST(TermInfoStore, BlockBoundaries) {
  struct Case {
    std::size_t terms;
    std::size_t blocks;
  };
  // A block holds up to 256 terms, so the block count is the term count divided by 256 and rounded
  // up: 256 terms fill one block and the 257th opens a second.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{255, 1}, Case{256, 1}, Case{257, 2}, Case{512, 2}, Case{513, 3}}) {
    const auto infos = contiguous(c.terms, 3);
    const Bytes b = serialize(infos);
    std::uint64_t metas_len = 0;
    // The store starts with the length of its metas as a little-endian number, and each block adds
    // one meta of 39 bytes.
    for (int i = 0; i < 8; ++i) metas_len |= std::uint64_t{b[i]} << (8 * i);
    EXPECT_EQ(metas_len, 39 * c.blocks) << c.terms;
    if (c.terms == 0) {
      // With no terms only the two eight-byte header fields remain.
      EXPECT_EQ(b.size(), 16u);
    }
    const TermInfoStore s = open_store_ok(b);
    for (std::size_t i = 0; i < infos.size(); ++i) ASSERT_EQ(s.get(i).value(), infos[i]) << c.terms << " " << i;
  }
}

TEST(TermInfoStore, SingleTermBlockKeepsItsClosingEntry) {
  // 257 terms: the second block holds one term, whose packed data is only the
  // closing entry, ceil((postings bits + positions bits) / 8) bytes.
  auto infos = contiguous(256, 9);
  // The added term must start exactly where the last one ended, or the writer would refuse it.
  const std::uint64_t p = infos.back().postings_range.end, q = infos.back().positions_range.end;
  // 300 needs 9 bits and 5 needs 3, so the closing entry takes 12 bits, rounded up to 2 bytes.
  infos.push_back(info(77, p, p + 300, q, q + 5));  // widths 9 and 3: 2 bytes
  TermInfoStoreWriter w;
  for (const auto& t : infos) ASSERT_TRUE(w.write_term_info(t).has_value());
  const Bytes full = w.serialize_to_vec();
  const Bytes first_block_only = serialize(std::vector<TermInfo>(infos.begin(), infos.end() - 1));
  // One more meta and two more data bytes.
  EXPECT_EQ(full.size(), first_block_only.size() + 39 + 2);
  // Skips the 16-byte header and the first block's meta. The three width bytes are the last three
  // of the 39, at 36, 37 and 38.
  const std::size_t second_meta = 16 + 39;
  // The only doc_freq of this block, 77, is stored in the meta itself, so no packed entry needs
  // bits for one.
  EXPECT_EQ(full[second_meta + 36], 0);  // doc_freq width
  EXPECT_EQ(full[second_meta + 37], 9);
  EXPECT_EQ(full[second_meta + 38], 3);
  EXPECT_EQ(open_store_ok(full).get(256).value(), infos.back());
}

TEST(TermInfoStore, RoundTripWithAndWithoutPositions) {
  for (bool positions : {true, false}) {
    // 5000 terms spread over 20 blocks, the last only partly filled, so lookups cross many block
    // boundaries.
    const auto infos = contiguous(5000, 11, positions);
    const TermInfoStore s = open_store_ok(serialize(infos));
    ASSERT_EQ(s.num_terms(), infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i) ASSERT_EQ(s.get(i).value(), infos[i]) << i;
    if (!positions) {
      const Bytes b = serialize(infos);
      EXPECT_EQ(b[16 + 38], 0);  // positions width of the first block
    }
  }
}

TEST(TermInfoStore, LargeOffsetsAndDocFreqs) {
  // Offsets close to the widest the format allows within a block, a first term at
  // a large file offset, and the widest document frequency.
  const std::uint64_t base = std::uint64_t{1} << 40;
  // Offsets count from the start of the block's first term. The last record ends at far + 1, which
  // is 2^56 - 1, the largest value that fits in 56 bits.
  const std::uint64_t far = (std::uint64_t{1} << 56) - 2;
  // The first record's length, 0xFFFFFFFF, is the most its four-byte field in the meta can hold.
  // The base of 2^40 is stored there in full, in eight bytes, and does not widen the packed
  // offsets.
  const std::vector<TermInfo> infos = {info(0xFFFFFFFF, base, base + 0xFFFFFFFF), info(1, base + 0xFFFFFFFF, base + far),
                                       info(0xFFFFFFFF, base + far, base + far + 1)};
  const TermInfoStore s = open_store_ok(serialize(infos));
  for (std::size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(s.get(i).value(), infos[i]) << i;
}

TEST(TermInfoStore, RefusesRecordsItCannotStore) {
  struct Case {
    std::string name;
    std::vector<TermInfo> accepted;
    TermInfo refused;
    std::string text;
  };
  // One more than the largest four-byte number, so it is the smallest length a block's first term
  // cannot have.
  const std::uint64_t big = std::uint64_t{1} << 32;
  const std::vector<Case> cases = {
      {"first term of 2^32 bytes", {}, info(1, 0, big), "assertion failed: num_bytes <= std::u32::MAX as usize"},
      {"first term positions of 2^32 bytes", {}, info(1, 0, 1, 0, big), "assertion failed: num_bytes <= std::u32::MAX as usize"},
      {"offset of 2^56 in a block", {info(1, 0, 1)}, info(1, 1, std::uint64_t{1} << 56), "assertion failed: num_bits <= 56"},
      {"gap", {info(1, 0, 10)}, info(1, 11, 12), "term info that does not start where the previous term ended"},
      {"reversed range", {}, info(1, 10, 9), "term info with a range that ends before it starts"},
  };
  for (const auto& c : cases) {
    TermInfoStoreWriter w;
    for (const auto& t : c.accepted) ASSERT_TRUE(w.write_term_info(t).has_value());
    auto r = w.write_term_info(c.refused);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(r.error().message(), c.text) << c.name;
    // A refused record must not be counted, so the writer still stands where the last accepted one
    // left it.
    EXPECT_EQ(w.num_terms(), c.accepted.size()) << c.name;
  }
  // A 2^32-byte term is fine where it is not the first of its block.
  TermInfoStoreWriter w;
  ASSERT_TRUE(w.write_term_info(info(1, 0, 1)).has_value());
  // The length of a later term is not stored by itself. Its end becomes an offset from the block
  // start, here 2^32 + 1, which takes 33 bits and is well under the limit of 56.
  ASSERT_TRUE(w.write_term_info(info(1, 1, 1 + big)).has_value());
  EXPECT_EQ(open_store_ok(w.serialize_to_vec()).get(1).value(), info(1, 1, 1 + big));
}

TEST(TermInfoStore, RefusesCorruptBytes) {
  // 300 terms make two blocks, so the metas take 78 bytes. The damage below relies on this: 77 is
  // not a multiple of 39, and 0x10 in byte 9 raises the count from 300 to 4140, more than the 512
  // that two blocks can hold.
  const Bytes good = serialize(contiguous(300, 5));
  struct Case {
    std::string name;
    std::function<void(Bytes&)> damage;
    bool io_error;
  };
  const std::vector<Case> cases = {
      {"shorter than the header", [](Bytes& b) { b.resize(15); }, true},
      {"metas beyond the store", [](Bytes& b) { b[0] = 0xFF; b[1] = 0xFF; }, false},
      {"metas not a multiple of 39", [](Bytes& b) { b[0] = 77; }, false},
      {"more terms than blocks", [](Bytes& b) { b[9] = 0x10; }, false},
      {"postings width above 56", [](Bytes& b) { b[16 + 37] = 57; }, false},
      {"doc_freq width above 32", [](Bytes& b) { b[16 + 36] = 33; }, false},
      {"data offset beyond the data", [](Bytes& b) { b[16 + 39 + 7] = 0x01; }, false},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so the cases do not affect one another.
    Bytes b = good;
    c.damage(b);
    auto s = TermInfoStore::open(common::OwnedBytes(std::move(b)));
    ASSERT_FALSE(s.has_value()) << c.name;
    // Only a store too short for its 16-byte header fails as a read error; contradictory contents
    // are reported as corruption.
    EXPECT_EQ(s.error().kind(), c.io_error ? TesseraError::Kind::IoError : TesseraError::Kind::DataCorruption)
        << c.name << ": " << s.error().message();
  }
  const TermInfoStore s = open_store_ok(good);
  // The last valid index is 299. The one after it must come back as an error value and not as a
  // read beyond the store.
  auto beyond = s.get(300);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind(), TesseraError::Kind::DataCorruption);
}

TEST(TermInfoStore, TruncatedDataReadsAsZeros) {
  // Cutting the packed data short changes values but never reads past the end.
  const auto infos = contiguous(256, 8);
  Bytes b = serialize(infos);
  // The end of the packed data holds the closing entry, which the last term needs for the end of
  // its ranges, so the cut hits the highest ordinals first.
  b.resize(b.size() - 5);
  const TermInfoStore s = open_store_ok(b);
  // Entries are at most 64 bits wide: only the last few terms lose bits.
  for (std::size_t i = 0; i < 250; ++i) ASSERT_EQ(s.get(i).value(), infos[i]) << i;
  // For the last six terms a wrong value and a corruption error are both accepted.
  for (std::size_t i = 250; i < 256; ++i) EXPECT_TRUE(s.get(i).has_value() || s.get(i).error().kind() == TesseraError::Kind::DataCorruption);
}

}  // namespace
}  // namespace tessera::termdict
