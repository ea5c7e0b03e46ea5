// The byte layout of transducers: fixed outputs, the node forms and the checks
// made when a transducer is opened.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/fst/node.h"
#include "tests/tessera/fst/fst_test_util.h"

namespace tessera::fst {
namespace {

using testing::build;
using testing::bytes_of;
using testing::open_ok;
using testing::u64_at;
using Bytes = std::vector<std::uint8_t>;

// Eight bytes of version, low byte first, then eight zero bytes for the type, which match what
// `build` writes because it passes type 0. The first node byte therefore sits at address 16.
Bytes header(std::uint64_t version = 2) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(version >> (8 * i)));
  b.insert(b.end(), 8, 0);
  return b;
}

// Key count, then root address, each eight bytes, low byte first. The root address is that of the
// node's last byte: in the case without keys, three node bytes fill 16 to 18 and the root is 18.
Bytes trailer(std::uint64_t len, std::uint64_t root) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(root >> (8 * i)));
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(FstFormat, FixedOutputs) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::uint64_t>> keys;
    Bytes expected;
  };
  // Node bytes read backwards from the root. With output 5, 0x40 at 19 marks a final node, 0x00 at
  // 18 is the transition count, 0x01 at 17 gives one-byte outputs and 0x05 at 16 is the final
  // output. The empty key with output 0 writes no node at all: root 0 stands for the empty final
  // node, and the result is 32 bytes long.
  const std::vector<Case> cases = {
      {"no keys", {}, concat({header(), {0x00, 0x00, 0x00}, trailer(0, 18)})},
      {"empty key, output 0", {{"", 0}}, concat({header(), trailer(1, 0)})},
      {"empty key, output 5", {{"", 5}}, concat({header(), {0x05, 0x01, 0x00, 0x40}, trailer(1, 19)})},
      {"key a", {{"a", 0}}, concat({header(), {0x00, 0x10, 0x85}, trailer(1, 18)})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build(c.keys), c.expected) << c.name;
  }
}

TEST(FstFormat, EncodeNodeChoosesOneTransitionForms) {
  const std::uint64_t last = 100, start = 101;
  struct Case {
    std::string name;
    Transition t;
    bool is_final;
    Bytes expected;
  };
  // The last byte carries the form in its top two bits: 0xC0 for a transition to the node just
  // written, 0x80 for one transition elsewhere or with an output, 0x40 for a final node. A common
  // input goes into the low bits ('t' gives 0xC1, 'e' gives 0x82) and saves the separate input
  // byte. A delta is the start address less the target, so 101 - 90 = 0x0B.
  const std::vector<Case> cases = {
      // Output 0 to the node written just before: input byte (not common) and state.
      {"next form", {0x00, 0, last}, false, {0x00, 0xC0}},
      {"next form, common input", {'t', 0, last}, false, {0xC1}},
      // Output 1: output, delta 1, sizes (tsize 1, osize 1), input, state.
      {"output 1", {0x00, 1, last}, false, {0x01, 0x01, 0x11, 0x00, 0x80}},
      // Another target: delta 11.
      {"older target", {'e', 0, 90}, false, {0x0B, 0x10, 0x82}},
      // A final node with one transition takes the any-transitions form.
      {"final", {'e', 0, last}, true, {0x01, 'e', 0x10, 0x41}},
  };
  for (const auto& c : cases) {
    PendingNode node;
    node.trans.push_back(c.t);
    node.is_final = c.is_final;
    // The buffer starts empty although the node is said to start at 101, so the expected deltas
    // hold just when they are computed from `start` and not from the buffer's size.
    Bytes out;
    encode_node(out, start, node, last);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// A transducer whose root has one transition on each of the first n byte values.
std::vector<std::pair<std::string, std::uint64_t>> fan_out(int n) {
  std::vector<std::pair<std::string, std::uint64_t>> keys;
  // Keys must reach the builder in byte order. std::string compares chars as unsigned, so the
  // order also holds from 128 up, where a plain char may be negative.
  for (int i = 0; i < n; ++i) keys.push_back({std::string(1, static_cast<char>(i)), 0});
  return keys;
}

TEST(FstFormat, AnyTransitionCountsAndIndexTable) {
  struct Case {
    int n;
    std::uint8_t state;
    int count_byte;  // -1: none
    bool index_table;
  };
  // The low six bits of the state byte hold a count up to 63; from 64 on they are 0 and a count
  // byte follows below. 256 does not fit in that byte and is written as 1, which stays unambiguous
  // because a real count of 1 would go in the state byte. The index table appears from 33
  // transitions on.
  const std::vector<Case> cases = {
      {2, 0x02, -1, false},  {32, 0x20, -1, false}, {33, 0x21, -1, true},
      {63, 0x3F, -1, true},  {64, 0x00, 64, true},  {255, 0x00, 255, true},
      {256, 0x00, 1, true},
  };
  for (const auto& c : cases) {
    const Bytes b = build(fan_out(c.n));
    const std::uint64_t root = u64_at(b, b.size() - 8);
    // Every target is the empty final node and no output is set: tsize 1, osize 0.
    const std::size_t fixed = 1 + (c.count_byte >= 0 ? 1 : 0) + 1;
    // Header, one input byte and one delta byte per transition, the optional index table, the
    // fixed bytes and the trailer. For n = 33 that is 16 + 66 + 256 + 2 + 16 = 356, which puts the
    // root at 339.
    const std::size_t expected_len = 16 + c.n * 2 + (c.index_table ? 256 : 0) + fixed + 16;
    EXPECT_EQ(b.size(), expected_len) << c.n;
    EXPECT_EQ(b[root], c.state) << c.n;
    if (c.count_byte >= 0) {
      EXPECT_EQ(b[root - 1], c.count_byte) << c.n;
    }
    // The sizes byte lies directly below the state byte, or one further down when a count byte
    // comes between them.
    const std::size_t sizes_at = root - (c.count_byte >= 0 ? 2 : 1);
    EXPECT_EQ(b[sizes_at], 0x10) << c.n;

    Fst fst = open_ok(b);
    auto node = fst.root();
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->ntrans(), static_cast<std::size_t>(c.n));
    for (int i = 0; i < c.n; ++i) {
      const auto key = std::string(1, static_cast<char>(i));
      EXPECT_EQ(fst.get(bytes_of(key)).value(), std::optional<std::uint64_t>(0)) << c.n << " " << i;
      EXPECT_EQ(node->find_input(static_cast<std::uint8_t>(i)), std::optional<std::size_t>(i));
    }
    // Byte n is the first value without a transition, so its lookup must miss. With 256
    // transitions no such byte is left.
    if (c.n < 256) {
      EXPECT_EQ(fst.get(bytes_of(std::string(1, static_cast<char>(c.n)))).value(), std::nullopt);
    }
  }
}

TEST(FstFormat, VersionOneHasNoIndexTables) {
  std::vector<std::pair<std::string, std::uint64_t>> keys;
  // Forty keys, from '0' to 'W', are enough to pass the limit of 32 and get an index table.
  for (int i = 0; i < 40; ++i) keys.push_back({std::string(1, static_cast<char>('0' + i)), 1000 + i});
  Bytes v2 = build(keys);
  // The root is the only node; drop its index table (the 256 bytes below the
  // sizes byte) and mark the file as version 1.
  const std::uint64_t root = u64_at(v2, v2.size() - 8);
  const std::size_t sizes_at = root - 1;  // 40 transitions: count in the state byte
  // Cutting out the table moves no target: each transition leads to the empty final node, whose
  // delta is 0 wherever the root lies, so the transitions can be copied unchanged.
  Bytes v1(v2.begin(), v2.begin() + static_cast<std::ptrdiff_t>(sizes_at - 256));
  v1.insert(v1.end(), v2.begin() + static_cast<std::ptrdiff_t>(sizes_at), v2.end() - 8);
  // The copy above stopped before the root address but kept the key count. Just the second half of
  // this trailer is used, with the root moved down by the 256 bytes removed.
  const Bytes root_bytes = trailer(0, root - 256);
  v1.insert(v1.end(), root_bytes.begin() + 8, root_bytes.end());
  v1[0] = 1;

  Fst fst = open_ok(v1);
  EXPECT_EQ(fst.version(), 1u);
  for (const auto& [k, v] : keys) EXPECT_EQ(fst.get(bytes_of(k)).value(), std::optional(v)) << k;
  EXPECT_EQ(fst.get(bytes_of("z")).value(), std::nullopt);
}

TEST(FstFormat, OpenChecksHeaderAndTrailer) {
  using Kind = RawFstError::Kind;
  struct Case {
    std::string name;
    Bytes bytes;
    Kind kind;
  };
  // An otherwise valid transducer with the low version byte changed, so that the version alone can
  // cause the error.
  Bytes v3 = build({{"a", 0}});
  v3[0] = 3;
  // 31 bytes is one short of a header plus a trailer. The last case is long enough, but its root
  // of 0 claims the empty final node while 8 bytes lie between header and trailer.
  const std::vector<Case> cases = {
      {"31 bytes", Bytes(31, 0), Kind::Format},
      {"empty", Bytes{}, Kind::Format},
      {"version 3", v3, Kind::Version},
      {"root 0 at length 40", concat({header(), Bytes(8, 0), trailer(0, 0)}), Kind::Format},
  };
  for (const auto& c : cases) {
    auto r = Fst::open(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    ASSERT_NE(r.error().raw(), nullptr) << c.name;
    EXPECT_EQ(r.error().raw()->kind, c.kind) << c.name;
  }
  // The loop has already asserted that these bytes are refused, so the error can be read without
  // another check.
  auto r = Fst::open(v3);
  EXPECT_EQ(r.error().raw()->expected, 2u);
  EXPECT_EQ(r.error().raw()->got, 3u);
  EXPECT_TRUE(r.error().message().starts_with(
      "Error opening FST: expected API version 2, got API version 3.\n"));
  EXPECT_EQ(r.error().debug(), "Fst(Version { expected: 2, got: 3 })");
  EXPECT_EQ(Fst::open(Bytes(31, 0)).error().message(),
            "Error opening FST: An unknown error occurred. This usually means you're trying\n"
            "to read data that isn't actually an encoded FST.");
}

TEST(FstFormat, OpenKeepsTypeAndCount) {
  // A type other than the 0 used by `build`, so that a lost type would show.
  FstBuilder b = FstBuilder::new_vec(7);
  ASSERT_TRUE(b.insert(bytes_of("x"), 1).has_value());
  ASSERT_TRUE(b.insert(bytes_of("y"), 2).has_value());
  Fst fst = open_ok(b.finish_vec());
  EXPECT_EQ(fst.type(), 7u);
  EXPECT_EQ(fst.len(), 2u);
  EXPECT_EQ(fst.version(), 2u);
}

}  // namespace
}  // namespace tessera::fst
