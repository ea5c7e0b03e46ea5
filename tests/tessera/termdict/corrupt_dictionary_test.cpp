// Damaged dictionary bytes: opening and every read either work or return an
// error value; nothing reads outside the data (run under the sanitizers).
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/termdict/term_dictionary.h"
#include "tessera/termdict/term_merger.h"
#include "tessera/termdict/term_streamer.h"
#include "tests/support/test_data.h"

namespace tessera::termdict {
namespace {

using Bytes = std::vector<std::uint8_t>;

using ::tessera::testing::bytes_of;

// The builder refuses duplicate and out-of-order keys, so the list is sorted and stripped of
// duplicates. std::string compares bytes as unsigned, which puts the one-byte keys from 128 to 179
// after the ASCII ones.
std::vector<std::string> terms() {
  std::vector<std::string> out;
  std::mt19937 rng(3);
  for (int i = 0; i < 700; ++i) out.push_back("term" + std::to_string(rng() % 1000000));
  for (int i = 0; i < 80; ++i) out.push_back(std::string(1, static_cast<char>(i + 100)));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Bytes build_with_random_infos(const std::vector<std::string>& keys) {
  common::VecWriter out;
  auto b = TermDictionaryBuilder::create(out);
  std::uint64_t p = 0, q = 0;
  std::mt19937 rng(4);
  for (const auto& k : keys) {
    EXPECT_TRUE(b->insert_key(bytes_of(k)).has_value());
    // p and q are running totals, so each range starts where the previous one ended, as the store
    // requires. A length of 0 can occur.
    const std::uint64_t pl = rng() % 3000, ql = rng() % 9000;
    EXPECT_TRUE(b->insert_value(TermInfo{static_cast<std::uint32_t>(rng() % 5000), {p, p + pl}, {q, q + ql}}).has_value());
    p += pl;
    q += ql;
  }
  EXPECT_TRUE(b->finish().has_value());
  return out.take();
}

// Every read of a dictionary, each result checked only for being a value or an
// error; ranges that come back are well formed.
void read_everything(const TermDictionary& d, const std::vector<std::string>& keys) {
  for (const auto& k : keys) {
    auto info = d.get(bytes_of(k));
    // The outer test is for an error and the inner one for an absent key. After damage either may
    // happen, even for a key that was inserted.
    if (info && *info) {
      EXPECT_LE((*info)->postings_range.start, (*info)->postings_range.end);
      EXPECT_LE((*info)->positions_range.start, (*info)->positions_range.end);
    }
  }
  // The count comes from damaged data and may be far from the number of keys written, so the loop
  // stops at 2000.
  for (std::uint64_t ord = 0; ord < std::min<std::uint64_t>(d.num_terms(), 2000); ++ord) (void)d.term_info_from_ord(ord);
  // Bounds the streams below, in case a damaged transducer yields far more terms than were
  // inserted.
  const std::size_t cap = keys.size() * 4;
  if (auto s = d.stream()) {
    for (std::size_t i = 0; i < cap; ++i) {
      auto more = s->advance();
      if (!more || !*more) break;
      auto v = s->value();
      if (!v) {
        EXPECT_EQ(v.error().kind(), TesseraError::Kind::DataCorruption);
      }
    }
  }
  std::vector<TermStreamer> streams;
  for (int i = 0; i < 2; ++i) {
    // A stream that cannot be opened is left out, so the merger gets zero, one or two streams over
    // the same dictionary.
    if (auto s = d.range().ge(bytes_of("term5")).into_stream()) streams.push_back(std::move(*s));
  }
  if (auto m = TermMerger::create(std::move(streams))) {
    for (std::size_t i = 0; i < cap; ++i) {
      auto more = m->advance();
      if (!more || !*more) break;
    }
  }
}

TEST(TermDictionaryCorrupt, MutatedBytesAreValuesOrErrors) {
  const auto keys = terms();
  const Bytes good = build_with_random_infos(keys);
  std::mt19937_64 rng(17);
  int opened = 0, refused = 0;
  for (int round = 0; round < 1500; ++round) {
    Bytes b = good;
    switch (round % 5) {
      case 0:
        for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
        break;
      case 1:  // in the store or its length
        b[b.size() - 1 - rng() % std::min<std::size_t>(b.size(), 200)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 2:
        b.resize(rng() % b.size());
        break;
      case 3:  // bytes cut from the middle
        // The cut starts in the first half and ends in the second, so the range is in order and
        // holds at least one byte.
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(rng() % (b.size() / 2)),
                b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2 + rng() % (b.size() / 2)));
        break;
      case 4:  // the store length set to anything
        // The length is little-endian. Each of its upper five bytes stays zero seven times in
        // eight, so about half of these rounds give a length below 2^24.
        for (int i = 0; i < 8; ++i) b[b.size() - 8 + i] = static_cast<std::uint8_t>(i < 3 ? rng() : (rng() % 8 == 0 ? rng() : 0));
        break;
    }
    auto d = TermDictionary::open(directory::FileSlice(std::move(b)));
    if (!d) {
      ++refused;
      const auto kind = d.error().kind();
      EXPECT_TRUE(kind == TesseraError::Kind::DataCorruption || kind == TesseraError::Kind::IoError)
          << d.error().message();
      continue;
    }
    ++opened;
    read_everything(*d, keys);
  }
  // Without enough rounds on both sides the test would say little about either refusal or reading.
  EXPECT_GT(opened, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace tessera::termdict
