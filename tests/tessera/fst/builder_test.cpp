// Building transducers: output pushing, node sharing, key order errors and a
// large randomised round trip.
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/common/crc32.h"
#include "tessera/fst/builder.h"
#include "tessera/fst/node.h"
#include "tests/tessera/fst/fst_test_util.h"

namespace tessera::fst {
namespace {

using testing::build;
using testing::bytes_of;
using testing::drain;
using testing::open_ok;

TEST(FstBuilder, OutputsMoveTowardsTheRoot) {
  Fst fst = open_ok(build({{"ab", 5}, {"ac", 3}}));
  auto root = fst.root();
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(root->ntrans(), 1u);
  const Transition a = root->transition(0);
  EXPECT_EQ(a.inp, 'a');
  EXPECT_EQ(a.out, 3u);
  auto mid = fst.node(a.addr);
  ASSERT_TRUE(mid.has_value());
  ASSERT_EQ(mid->ntrans(), 2u);
  EXPECT_EQ(mid->transition(0).inp, 'b');
  EXPECT_EQ(mid->transition(0).out, 2u);
  EXPECT_EQ(mid->transition(1).inp, 'c');
  EXPECT_EQ(mid->transition(1).out, 0u);
  EXPECT_EQ(fst.get(bytes_of("ab")).value(), std::optional<std::uint64_t>(5));
  EXPECT_EQ(fst.get(bytes_of("ac")).value(), std::optional<std::uint64_t>(3));
  EXPECT_EQ(fst.get(bytes_of("a")).value(), std::nullopt);
  EXPECT_EQ(fst.get(bytes_of("abc")).value(), std::nullopt);
}

TEST(FstBuilder, PrefixKeysAndFinalOutputs) {
  // a is final inside the path to ab and abc; outputs are pushed into its final
  // output when a longer key has a smaller output.
  Fst fst = open_ok(build({{"a", 9}, {"ab", 4}, {"abc", 6}, {"b", 0}}));
  EXPECT_EQ(fst.len(), 4u);
  for (auto [k, v] : std::vector<std::pair<std::string, std::uint64_t>>{{"a", 9}, {"ab", 4}, {"abc", 6}, {"b", 0}}) {
    EXPECT_EQ(fst.get(bytes_of(k)).value(), std::optional(v)) << k;
  }
  EXPECT_EQ(fst.get(bytes_of("")).value(), std::nullopt);
}

// A key whose output covers what its shared prefix carries leaves the prefix
// as it is; a smaller one moves the excess down. Runs of each, one after the
// other, over long shared prefixes and keys that are prefixes of later ones.
TEST(FstBuilder, OutputsThatRiseAndFallAlongSharedPrefixes) {
  const std::vector<std::vector<std::pair<std::string, std::uint64_t>>> cases = {
      {{"/usr/lib/a", 10}, {"/usr/lib/b", 20}, {"/usr/lib/c", 5}, {"/usr/lib/d", 30}, {"/usr/lib/e", 31}},
      {{"/usr", 7}, {"/usr/lib", 9}, {"/usr/lib/x", 3}, {"/usr/lib/xy", 40}, {"/usr/lib/xyz", 1}, {"/usr/m", 50}},
      {{"aaaaaaaaaaaaaaaaaaaa1", 100}, {"aaaaaaaaaaaaaaaaaaaa2", 0}, {"aaaaaaaaaaaaaaaaaaab", 101},
       {"aaaaaaaaaaab", 102}, {"aaaaaaaaaaac", 2}, {"aaaaaaaaaaad", 103}},
  };
  for (const auto& keys : cases) {
    Fst fst = open_ok(build(keys));
    for (const auto& [k, v] : keys) EXPECT_EQ(fst.get(bytes_of(k)).value(), std::optional(v)) << k;
    auto s = fst.stream();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(drain(*s), keys);
  }
}

TEST(FstBuilder, EmptyKey) {
  {
    Fst fst = open_ok(build({{"", 7}, {"x", 1}}));
    EXPECT_EQ(fst.get(bytes_of("")).value(), std::optional<std::uint64_t>(7));
    EXPECT_EQ(fst.get(bytes_of("x")).value(), std::optional<std::uint64_t>(1));
  }
  {
    Fst fst = open_ok(build({{"", 0}}));
    EXPECT_EQ(fst.root_addr(), 0u);
    EXPECT_EQ(fst.get(bytes_of("")).value(), std::optional<std::uint64_t>(0));
  }
  {
    Fst fst = open_ok(build({}));
    EXPECT_EQ(fst.get(bytes_of("")).value(), std::nullopt);
  }
  FstBuilder b = FstBuilder::new_vec(0);
  ASSERT_TRUE(b.insert(bytes_of("a"), 0).has_value());
  auto r = b.insert(bytes_of(""), 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().raw()->kind, RawFstError::Kind::OutOfOrder);
}

TEST(FstBuilder, OrderErrorsLeaveTheBuilderUsable) {
  struct Case {
    std::vector<std::string> accepted;
    std::string bad;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"a"}, "a", "Error inserting duplicate key: a."},
      {{"b"}, "a",
       "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\n"
       "inserted in lexicographic order."},
      {{"a", "ab"}, "a",
       "Error inserting out-of-order key: a. (Previous key was ab.) Keys must be\n"
       "inserted in lexicographic order."},
      {{"\xFF\xFE"}, "\xFF\xFE", "Error inserting duplicate key: [255, 254]."},
      {{"\xC3\xA9t\xC3\xA9"}, "\xC3\xA9t\xC3\xA9", "Error inserting duplicate key: \xC3\xA9t\xC3\xA9."},
  };
  for (const auto& c : cases) {
    FstBuilder b = FstBuilder::new_vec(0);
    std::uint64_t out = 0;
    for (const auto& k : c.accepted) ASSERT_TRUE(b.insert(bytes_of(k), out++).has_value()) << k;
    auto r = b.insert(bytes_of(c.bad), 99);
    ASSERT_FALSE(r.has_value()) << c.bad;
    EXPECT_EQ(r.error().message(), c.text);
    // A later, larger key is still accepted and the finished transducer holds
    // exactly the keys accepted.
    ASSERT_TRUE(b.insert(bytes_of("\xFF\xFF"), out).has_value());
    EXPECT_EQ(b.len(), c.accepted.size() + 1);
    Fst fst = open_ok(b.finish_vec());
    EXPECT_EQ(fst.len(), c.accepted.size() + 1);
    auto s = fst.stream();
    ASSERT_TRUE(s.has_value());
    auto got = drain(*s);
    ASSERT_EQ(got.size(), c.accepted.size() + 1);
    for (std::size_t i = 0; i < c.accepted.size(); ++i) {
      EXPECT_EQ(got[i], std::make_pair(c.accepted[i], std::uint64_t{i}));
    }
  }
  FstBuilder b = FstBuilder::new_vec(0);
  ASSERT_TRUE(b.insert(bytes_of("b"), 0).has_value());
  auto r = b.insert(bytes_of("a"), 0);
  EXPECT_EQ(r.error().debug(), "Fst(OutOfOrder { previous: [98], got: [97] })");
}

TEST(FstBuilder, EqualTailsAreWrittenOnce) {
  const std::vector<std::pair<std::string, std::uint64_t>> keys = {{"xaz", 0}, {"yaz", 0}};
  const auto shared = build(keys);
  const auto unshared = build(keys, FstBuilder::Options{0, 0});
  EXPECT_LT(shared.size(), unshared.size());
  Fst fst = open_ok(shared);
  auto root = fst.root();
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(root->ntrans(), 2u);
  EXPECT_EQ(root->transition(0).addr, root->transition(1).addr);
  for (const auto& [k, v] : keys) EXPECT_EQ(fst.get(bytes_of(k)).value(), std::optional(v));
}

// Keys drawn over a small alphabet so that prefixes and suffixes are shared a
// lot, with outputs that are neither monotone nor small.
std::map<std::string, std::uint64_t> random_keys(std::size_t n, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::map<std::string, std::uint64_t> keys;
  const std::string alphabet = "abcdez/._\x01\xFF";
  while (keys.size() < n) {
    std::string k;
    const std::size_t len = rng() % 12;
    for (std::size_t i = 0; i < len; ++i) k.push_back(alphabet[rng() % alphabet.size()]);
    const std::uint64_t v = (rng() % 4 == 0) ? rng() : rng() % 1000;
    keys[k] = v;
  }
  return keys;
}

TEST(FstBuilder, RandomKeysRoundTrip) {
  const auto keys = random_keys(100000, 42);
  FstBuilder b = FstBuilder::new_vec(0);
  for (const auto& [k, v] : keys) ASSERT_TRUE(b.insert(bytes_of(k), v).has_value());
  Fst fst = open_ok(b.finish_vec());
  EXPECT_EQ(fst.len(), keys.size());
  for (const auto& [k, v] : keys) ASSERT_EQ(fst.get(bytes_of(k)).value(), std::optional(v)) << k;
  // Absent keys: each present key with a byte appended that never occurs.
  std::size_t checked = 0;
  for (const auto& [k, v] : keys) {
    if (++checked % 7 != 0) continue;
    ASSERT_EQ(fst.get(bytes_of(k + "q")).value(), std::nullopt);
  }
  auto s = fst.stream();
  ASSERT_TRUE(s.has_value());
  const auto streamed = drain(*s);
  ASSERT_EQ(streamed.size(), keys.size());
  auto it = keys.begin();
  for (const auto& kv : streamed) {
    ASSERT_EQ(kv, std::make_pair(it->first, it->second));
    ++it;
  }
}

// The writer form writes the same bytes as the vector form, in several chunks.
class VectorSink final : public common::Write {
 public:
  IoResult<std::size_t> write(std::span<const std::uint8_t> b) override {
    if (fail_after_ >= 0 && writes_ >= fail_after_) return std::unexpected(IoError::other("refused"));
    ++writes_;
    bytes.insert(bytes.end(), b.begin(), b.end());
    return b.size();
  }
  IoResult<void> flush() override {
    ++flushes;
    return {};
  }
  explicit VectorSink(int fail_after = -1) : fail_after_(fail_after) {}
  std::vector<std::uint8_t> bytes;
  int flushes = 0;

 private:
  int fail_after_;
  int writes_ = 0;
};

// Path-like keys of every length from 0 to about 450 bytes: the empty key,
// single bytes, siblings under shared folders, keys that are prefixes of
// others and long runs of one-transition nodes; sorted, each with an output:
// its ordinal, or (`ordinals` false) one drawn at random.
inline std::vector<std::pair<std::string, std::uint64_t>> golden_keys(bool ordinals) {
  std::mt19937_64 rng(21);
  std::set<std::string> keys = {"", "a", "b", "\xff"};
  const char* const folders[] = {"/usr/", "/usr/share/doc/", "/usr/lib/x86_64-linux-gnu/",
                                 "/usr/share/locale/de/LC_MESSAGES/"};
  const std::string alphabet = "abcdefgz-_.0123";
  while (keys.size() < 5000) {
    std::string k = folders[rng() % 4];
    const std::size_t len = rng() % 16 == 0 ? 100 + rng() % 300 : rng() % 14;
    for (std::size_t i = 0; i < len; ++i) k.push_back(alphabet[rng() % alphabet.size()]);
    if (rng() % 3 == 0) k += ".so";
    keys.insert(k.substr(0, rng() % (k.size() + 1)));
    keys.insert(std::move(k));
  }
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const std::string& k : keys) out.emplace_back(k, ordinals ? out.size() : rng() % 5 == 0 ? rng() : rng() % 1000);
  return out;
}

// The builder's bytes for a fixed set of keys, as the builder has always
// written them: a faster builder or registry must share the same nodes and
// write them in the same order, since transducers already on disk and a
// merge's output depend on those bytes. The size and CRC-32 were recorded
// from the builder as it stood before it took a suffix's nodes in one step;
// only a deliberate change of the format may change them.
TEST(FstBuilder, BytesOfAFixedKeySetStayTheSame) {
  struct Case {
    bool ordinals;
    std::size_t size;
    std::uint32_t crc;
  };
  for (const Case& c : {Case{true, 118505, 0x1fd83d63}, Case{false, 144893, 0x59977d80}}) {
    SCOPED_TRACE(c.ordinals ? "ordinals" : "random outputs");
    const auto keys = golden_keys(c.ordinals);
    ASSERT_EQ(keys.size(), 5000u);
    const std::vector<std::uint8_t> bytes = build(keys);
    common::Crc32 crc;
    crc.update(bytes);
    EXPECT_EQ(bytes.size(), c.size);
    EXPECT_EQ(crc.finalize(), c.crc);
    const Fst fst = open_ok(bytes);
    for (const auto& [k, v] : keys) ASSERT_EQ(fst.get(bytes_of(k)).value(), std::optional(v)) << k;
  }
}

TEST(FstBuilder, WriterFormMatchesVectorForm) {
  const auto keys = random_keys(20000, 7);
  FstBuilder vec = FstBuilder::new_vec(0);
  VectorSink sink;
  auto w = FstBuilder::new_writer(sink, 0);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(sink.bytes.size(), 16u);  // the header is written at once
  for (const auto& [k, v] : keys) {
    ASSERT_TRUE(vec.insert(bytes_of(k), v).has_value());
    ASSERT_TRUE(w->insert(bytes_of(k), v).has_value());
  }
  ASSERT_TRUE(w->finish().has_value());
  EXPECT_EQ(sink.flushes, 1);
  EXPECT_EQ(sink.bytes, vec.finish_vec());
}

TEST(FstBuilder, SinkFailuresAreIoErrors) {
  VectorSink refuses_header(0);
  auto w = FstBuilder::new_writer(refuses_header, 0);
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(w.error().is_io());

  VectorSink refuses_later(1);
  auto b = FstBuilder::new_writer(refuses_later, 0);
  ASSERT_TRUE(b.has_value());
  ASSERT_TRUE(b->insert(bytes_of("k"), 1).has_value());
  auto r = b->finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_io());
}

}  // namespace
}  // namespace tessera::fst
