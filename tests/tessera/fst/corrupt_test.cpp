// Damaged transducer bytes: every read stays inside the data and every refusal is
// an error value (run under the address and undefined-behaviour sanitizers).
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/fst/fst_union.h"
#include "tests/support/test_data.h"
#include "tests/tessera/fst/fst_test_util.h"

namespace tessera::fst {
namespace {

using testing::bytes_of;
using Bytes = std::vector<std::uint8_t>;

// Keys that use every node form: long shared prefixes, wide fan-outs (index
// tables), large outputs and single-child chains.
std::vector<std::pair<std::string, std::uint64_t>> varied_keys() {
  std::vector<std::pair<std::string, std::uint64_t>> keys;
  std::mt19937_64 rng(1);
  std::vector<std::string> all;
  for (int i = 0; i < 300; ++i) all.push_back(std::string(1, static_cast<char>(i % 256)) + "tail" + std::to_string(i / 256));
  for (int i = 0; i < 300; ++i) all.push_back("/usr/share/doc/" + std::to_string(rng() % 100000));
  for (int i = 0; i < 60; ++i) {
    std::string k = "w";
    k.push_back(static_cast<char>(i + 40));
    all.push_back(k);
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  for (const auto& k : all) keys.push_back({k, rng() >> (rng() % 64)});
  return keys;
}

// Exercises every read path; returns normally whatever the bytes hold.
void read_everything(const Fst& fst, const std::vector<std::pair<std::string, std::uint64_t>>& keys) {
  for (const auto& [k, v] : keys) {
    auto r = fst.get(bytes_of(k));
    if (!r) {
      EXPECT_EQ(r.error().raw()->kind, RawFstError::Kind::CorruptNode);
    }
  }
  const std::size_t cap = keys.size() * 4 + 16;
  auto drain_some = [cap](Streamer& s) {
    for (std::size_t i = 0; i < cap; ++i) {
      auto item = s.next();
      if (!item || !*item) return;
    }
  };
  if (auto s = fst.stream()) drain_some(*s);
  if (auto s = fst.range().ge(bytes_of("/usr/share")).lt(bytes_of("w5")).into_stream()) drain_some(*s);
  if (auto s = fst.range().gt(bytes_of("\x05tail0")).into_stream()) drain_some(*s);
  std::vector<std::unique_ptr<Streamer>> members;
  if (auto s = fst.stream()) members.push_back(std::make_unique<FstStream>(std::move(*s)));
  if (auto s = fst.range().ge(bytes_of("w")).into_stream()) members.push_back(std::make_unique<FstStream>(std::move(*s)));
  if (auto u = FstUnion::create(std::move(members))) {
    for (std::size_t i = 0; i < cap; ++i) {
      auto item = u->next();
      if (!item || !*item) break;
    }
  }
}

TEST(FstCorrupt, MutatedBytesNeverReadOutsideTheData) {
  const auto keys = varied_keys();
  const Bytes good = testing::build(keys);
  {
    Fst fst = testing::open_ok(good);
    for (const auto& [k, v] : keys) ASSERT_EQ(fst.get(bytes_of(k)).value(), std::optional(v));
  }
  std::mt19937_64 rng(99);
  int opened = 0;
  for (int round = 0; round < 1500; ++round) {
    Bytes b = good;
    switch (round % 4) {
      case 0:  // a few bytes changed
        for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
        break;
      case 1:  // a bit flipped in the node area near the root
        b[b.size() - 17 - rng() % std::min<std::size_t>(b.size() - 32, 600)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 2: {  // cut short, with the trailer kept
        const std::size_t cut = 1 + rng() % (b.size() - 32);
        b.erase(b.begin() + 16, b.begin() + 16 + static_cast<std::ptrdiff_t>(cut));
        break;
      }
      case 3:  // the root address changed
        for (int i = 0; i < 8; ++i) b[b.size() - 8 + i] = static_cast<std::uint8_t>(i < 2 ? rng() : 0);
        break;
    }
    auto fst = Fst::open(b);
    if (!fst) continue;
    ++opened;
    read_everything(*fst, keys);
  }
  EXPECT_GT(opened, 1000);  // the node area is not checked at open: most damage is seen by the reads
}

TEST(FstCorrupt, TargetsOutsideTheDataAreErrors) {
  // One node: a one-transition node whose delta points below the start of the
  // data (start 16, delta 0x20).
  Bytes b(16, 0);
  b[0] = 2;
  const Bytes node = {0x20, 0x10, 0x85};  // delta, sizes (tsize 1), state: input a
  b.insert(b.end(), node.begin(), node.end());
  for (std::uint64_t v : {std::uint64_t{1}, std::uint64_t{18}}) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Fst fst = testing::open_ok(b);
  auto r = fst.get(bytes_of("a"));
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().raw(), nullptr);
  EXPECT_EQ(r.error().raw()->kind, RawFstError::Kind::CorruptNode);
  EXPECT_EQ(fst.get(bytes_of("b")).value(), std::nullopt);  // no transition on b: absent, not corrupt
  auto s = fst.stream();
  ASSERT_TRUE(s.has_value());
  auto item = s->next();
  ASSERT_FALSE(item.has_value());
  EXPECT_FALSE(s->next().has_value());  // the error stays

  // A root address inside the trailer or beyond the data.
  for (std::uint64_t root : {std::uint64_t{19}, std::uint64_t{1} << 40, std::uint64_t{5}}) {
    Bytes c = b;
    for (int i = 0; i < 8; ++i) c[c.size() - 8 + i] = static_cast<std::uint8_t>(root >> (8 * i));
    Fst f = testing::open_ok(c);
    EXPECT_FALSE(f.get(bytes_of("a")).has_value()) << root;
    EXPECT_FALSE(f.stream().has_value()) << root;
  }
}

TEST(FstCorrupt, MoreKeysThanTheTrailerCountsIsAnError) {
  Bytes b = testing::build({{"a", 0}, {"b", 0}, {"c", 0}});
  b[b.size() - 16] = 2;  // the trailer now claims 2 keys
  Fst fst = testing::open_ok(b);
  auto s = fst.stream();
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->next().has_value());
  EXPECT_TRUE(s->next().has_value());
  auto third = s->next();
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().raw()->kind, RawFstError::Kind::CorruptNode);
}

// A node area where every node has two transitions to the node below, down to a node
// that is neither final nor has transitions: 2^53 paths and not one key. A walk that
// followed them all would not end for months.
TEST(FstCorrupt, ANodeWithoutKeysOrTransitionsBelowTheRootIsAnError) {
  Bytes b(16, 0);
  b[0] = 2;
  b.insert(b.end(), {0x00, 0x00, 0x00});  // sizes, count 0, state: no transitions, not final
  std::uint64_t below = b.size() - 1;
  for (int level = 0; level < 53; ++level) {
    // Deltas (tsize 1) of transitions 1 and 0, inputs b and a, sizes, state: 2 transitions.
    b.insert(b.end(), {0x01, 0x01, 'b', 'a', 0x10, 0x02});
    below = b.size() - 1;
  }
  EXPECT_EQ(b.size() - 16, 321u);
  for (std::uint64_t v : {std::uint64_t{0}, below}) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Fst fst = testing::open_ok(b);
  for (auto stream : {fst.stream(), fst.range().ge(bytes_of("ab")).into_stream(),
                      fst.range().le(bytes_of("b")).into_stream()}) {
    ASSERT_TRUE(stream.has_value());
    auto item = stream->next();
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error().raw()->kind, RawFstError::Kind::CorruptNode);
  }
  EXPECT_EQ(fst.get(bytes_of(std::string(53, 'a'))).value(), std::nullopt);

  // The root of an empty transducer is the one node allowed to have neither.
  Fst empty = testing::open_ok(testing::build({}));
  auto s = empty.stream();
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(testing::drain(*s).empty());
}

// Found by mutation: the trailer counts no key, but the root address 0 is the empty
// final node, which holds the empty key. The file starts with a header: a flags byte,
// then two length-prefixed keys; the transducer follows.
TEST(FstCorrupt, TheEmptyKeyCountsAgainstTheTrailer) {
  const auto file = ::tessera::testing::source_file_bytes("tests/tessera/fst/data/fst-empty-key-past-count.bin");
  ASSERT_GE(file.size(), 3u);
  std::size_t at = 1;
  std::vector<std::string> keys;
  for (int k = 0; k < 2; ++k) {
    const std::size_t len = file[at++];
    ASSERT_LE(at + len, file.size());
    keys.emplace_back(file.begin() + at, file.begin() + at + len);
    at += len;
  }
  Fst fst = testing::open_ok(Bytes(file.begin() + at, file.end()));
  ASSERT_EQ(fst.len(), 0u);
  for (auto stream : {fst.stream(), fst.range().ge(bytes_of(keys[0])).le(bytes_of(keys[1])).into_stream()}) {
    ASSERT_TRUE(stream.has_value());
    auto item = stream->next();
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error().raw()->kind, RawFstError::Kind::CorruptNode);
  }
}

}  // namespace
}  // namespace tessera::fst
