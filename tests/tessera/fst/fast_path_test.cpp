// The read paths' fast forms against the general ones they stand beside:
// Node::follow_chain against a loop of Node::one_transition at every address of
// small transducers that hold each node shape (intact and with bytes damaged),
// and streams without an automaton (which walk through chains with
// follow_chain, and take the suffixes they joined before from a table) against
// the same streams with an automaton that accepts every key (which take one
// node at a time).
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/fst/automaton.h"
#include "tessera/fst/node.h"
#include "tessera/fst/stream.h"
#include "tests/tessera/fst/fst_test_util.h"

namespace tessera::fst {
namespace {

using testing::build;
using testing::bytes_of;
using testing::drain;
using testing::open_ok;
using KeyOutputs = std::vector<std::pair<std::string, std::uint64_t>>;
using Bytes = std::vector<std::uint8_t>;

// Key sets whose transducers hold every node shape between them.
struct Shapes {
  std::string name;
  KeyOutputs keys;
};

std::vector<Shapes> shape_sets() {
  KeyOutputs wide;  // a root with 40 transitions (index table), outputs of every size
  for (int i = 0; i < 40; ++i) wide.push_back({std::string(1, static_cast<char>(0x30 + i)) + "tail", std::uint64_t{1} << (i + 20)});
  KeyOutputs widest;  // 256 transitions (count byte 1), each into a stored-input chain
  for (int b = 0; b < 256; ++b) widest.push_back({std::string(1, static_cast<char>(b)) + "\x01\x02\xF0", static_cast<std::uint64_t>(b)});
  return {
      // Next nodes on common inputs ("test"), on stored inputs ("\x01\x02"),
      // one-transition nodes with outputs (the outputs differ) and with older
      // targets (the shared suffix "ing"), final nodes with one transition
      // ("ab" under "abc") and the empty key.
      {"chains",
       {{"", 3},
        {"ab", 1},
        {"abc", 2},
        {"abcdefgh", 9},
        {"jump\x01\x02ing", 4},
        {"keeping", 5},
        {"sleeping", 6},
        {"testing", 0},
        {"testtest", 0},
        {"zz\x01\x02\x03", std::uint64_t{1} << 63}}},
      {"index table and wide outputs", wide},
      {"256 transitions", widest},
  };
}

// What follow_chain promises: the loop of one_transition it stands for. With
// `to_join`, what follow_chain_to_join promises: the same loop, which also
// stops after a node that stores a target other than the empty final node and
// the address a target below the transducer's start comes back as.
Node::Chain chain_by_steps(std::span<const std::uint8_t> data, std::uint64_t addr, Bytes& key, std::size_t room,
                           std::uint64_t& out, bool to_join) {
  Node::Chain c{addr, 0};
  Transition t;
  while (c.taken < room && Node::one_transition(data, c.addr, t)) {
    const bool stores_target = (data[c.addr] & 0xC0) == 0x80;
    key[c.taken++] = t.inp;
    out += t.out;
    c.addr = t.addr;
    if (to_join && stores_target && t.addr != kEmptyAddress && t.addr != detail::kBadAddress) {
      c.joined = true;
      break;
    }
  }
  return c;
}

// follow_chain and follow_chain_to_join agree with the loop from every address
// (in the node area or not) with every room, on `data`; adds the number of
// nodes taken to `taken`.
void expect_chains_agree(std::span<const std::uint8_t> data, const std::string& what, std::size_t& taken) {
  std::vector<std::uint64_t> addrs;
  for (std::uint64_t a = 0; a < data.size() + 2; ++a) addrs.push_back(a);
  addrs.push_back(detail::kBadAddress);
  // The loop's key, one buffer for every call; follow_chain writes into one of
  // exactly room + 1 bytes, so that the sanitizer sees a write past it.
  Bytes slow(301);
  for (const std::uint64_t addr : addrs) {
    for (const std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{7},
                                   std::size_t{8}, std::size_t{9}, std::size_t{300}}) {
      for (const bool to_join : {false, true}) {
        // Spelled out only for a failure's message: built for each of the many
        // calls, it took half of the test's time.
        const auto where = [&] {
          return what + " at " + std::to_string(addr) + ", room " + std::to_string(room) + (to_join ? ", to a join" : "");
        };
        Bytes fast(room + 1, 0xEE);
        std::fill_n(slow.begin(), room + 1, 0xEE);
        std::uint64_t fast_out = 7, slow_out = 7;
        const Node::Chain f = to_join ? Node::follow_chain_to_join(data, addr, fast.data(), room, fast_out)
                                      : Node::follow_chain(data, addr, fast.data(), room, fast_out);
        const Node::Chain s = chain_by_steps(data, addr, slow, room, slow_out, to_join);
        ASSERT_EQ(f.addr, s.addr) << where();
        ASSERT_EQ(f.taken, s.taken) << where();
        ASSERT_EQ(f.joined, s.joined) << where();
        ASSERT_EQ(fast_out, slow_out) << where();
        ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + f.taken, slow.begin()))
            << where() << ": keys " << ::testing::PrintToString(Bytes(fast.begin(), fast.begin() + f.taken)) << " and "
            << ::testing::PrintToString(Bytes(slow.begin(), slow.begin() + s.taken));
        ASSERT_EQ(fast[room], 0xEE) << where() << ": wrote past its room";
        taken += f.taken;
      }
    }
  }
}

TEST(FstFastPath, FollowChainMatchesOneTransitionSteps) {
  for (const auto& set : shape_sets()) {
    const Bytes b = build(set.keys);
    std::size_t taken = 0;
    expect_chains_agree(b, set.name, taken);
    EXPECT_GT(taken, 0u) << set.name << ": no chain was taken";
    // Damaged copies: every state, sizes and delta byte may now say anything,
    // and chains may run off the node area's either end.
    std::mt19937 rng(5);
    for (int v = 0; v < 60; ++v) {
      Bytes bad = b;
      for (int k = 0; k < 3; ++k) bad[16 + rng() % (bad.size() - 32)] = static_cast<std::uint8_t>(rng());
      expect_chains_agree(bad, set.name + ", damaged copy " + std::to_string(v), taken);
    }
    expect_chains_agree(Bytes(b.begin(), b.begin() + 31), set.name + ", cut short", taken);
  }
}

class AcceptAll final : public Automaton {
 public:
  State start() const override { return 0; }
  State accept(State s, std::uint8_t) const override { return s; }
  bool is_match(State) const override { return true; }
  bool can_match(State) const override { return true; }
};

TEST(FstFastPath, StreamsWalkChainsAsTheGeneralPathDoes) {
  const auto all = std::make_shared<AcceptAll>();
  for (const auto& set : shape_sets()) {
    SCOPED_TRACE(set.name);
    const Fst fst = open_ok(build(set.keys));
    auto fast = fst.stream();
    auto general = fst.range().with_automaton(all).into_stream();
    ASSERT_TRUE(fast.has_value() && general.has_value());
    const KeyOutputs fast_items = drain(*fast);
    EXPECT_EQ(fast_items, set.keys);
    EXPECT_EQ(drain(*general), fast_items);
    // Ranges from each key (and a byte past it) to a later one: below the upper
    // bound the walk takes chains whole, on it one node at a time.
    for (std::size_t i = 0; i < set.keys.size(); i += 3) {
      const std::string lo = set.keys[i].first;
      const std::string hi = set.keys[std::min(set.keys.size() - 1, i + 7)].first;
      for (const std::string& from : {lo, lo + "\x01"}) {
        auto a = fst.range().ge(bytes_of(from)).le(bytes_of(hi)).into_stream();
        auto b = fst.range().ge(bytes_of(from)).le(bytes_of(hi)).with_automaton(all).into_stream();
        ASSERT_TRUE(a.has_value() && b.has_value());
        EXPECT_EQ(drain(*a), drain(*b)) << "[" << from << ", " << hi << "]";
      }
    }
    for (const auto& [k, v] : set.keys) EXPECT_EQ(fst.get(bytes_of(k)).value(), std::optional(v)) << k;
  }
}

// Paths of a tree whose file names end in shared suffixes: nested ones (".gz"
// in ".Debian.gz"), one longer than a stream keeps of a join, one with a key
// inside it (".so" with ".so.1") and one under which the paths part again. The
// directory names grow to 200 bytes, so that the key buffer grows at every
// place of a walk, a join's copy included. Far more keys than a stream reaches
// before it remembers its joins.
KeyOutputs joining_paths() {
  const std::vector<std::string> suffixes = {
      ".gz", ".Debian.gz", "-with-a-suffix-longer-than-one-remembered-walk-of-a-stream.txt",
      ".so", "/data-a", "/data-b"};
  std::vector<std::string> keys;
  for (int dir = 0; dir < 200; ++dir) {
    const std::string path = "/usr/" + std::string(static_cast<std::size_t>(dir), 'd') + "/";
    for (int file = 0; file < 28; ++file) {
      // A name of its own, then one suffix (".so" with ".so.1"): the name's
      // last node jumps back to the suffix, written before.
      const std::string name = path + "f" + std::to_string(dir * 29 + file * 3) + "-x";
      const std::size_t k = static_cast<std::size_t>(dir + file) % suffixes.size();
      keys.push_back(name + suffixes[k]);
      if (suffixes[k] == ".so") keys.push_back(name + ".so.1");
    }
  }
  std::sort(keys.begin(), keys.end());
  // Outputs that fall from key to key, so that the builder pushes outputs
  // down the paths.
  KeyOutputs out;
  std::uint64_t v = 1'000'000;
  for (const auto& k : keys) out.push_back({k, v -= 1 + k.size() % 3});
  return out;
}

// A stream's keys, outputs and how it ended (none or the error's text).
std::vector<std::string> stream_outcome(Streamer& s) {
  std::vector<std::string> out;
  for (;;) {
    auto item = s.next();
    if (!item) {
      out.push_back("error: " + item.error().message());
      break;
    }
    if (!*item) break;
    out.push_back(testing::text_of((*item)->key) + " " + std::to_string((*item)->output));
  }
  return out;
}

TEST(FstFastPath, StreamsTakeRememberedJoinsAsTheGeneralPathWalksThem) {
  const KeyOutputs keys = joining_paths();
  ASSERT_GT(keys.size(), 4 * FstStream::kJoinsAfterKeys);
  const Bytes b = build(keys);
  const auto all = std::make_shared<AcceptAll>();
  {
    const Fst fst = open_ok(b);
    auto fast = fst.stream();
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(drain(*fast), keys);
    // A copy taken midway goes on without the table and gives the same rest.
    auto first = fst.stream();
    ASSERT_TRUE(first.has_value());
    for (std::size_t i = 0; i < keys.size() / 2; ++i) ASSERT_TRUE(first->next().has_value());
    FstStream second = *first;
    const KeyOutputs rest(keys.begin() + static_cast<std::ptrdiff_t>(keys.size() / 2), keys.end());
    EXPECT_EQ(drain(second), rest);
    EXPECT_EQ(drain(*first), rest);
  }
  // Damaged copies: a remembered join gives what the walk would, whatever the
  // bytes, so both paths end alike, with the same keys before.
  std::mt19937 rng(11);
  for (int v = 0; v < 40; ++v) {
    Bytes bad = b;
    for (int k = 0; k < 2; ++k) bad[16 + rng() % (bad.size() - 32)] = static_cast<std::uint8_t>(rng());
    auto fst = Fst::open(bad);
    ASSERT_TRUE(fst.has_value());
    auto fast = fst->stream();
    auto general = fst->range().with_automaton(all).into_stream();
    ASSERT_EQ(fast.has_value(), general.has_value());
    if (fast) {
      EXPECT_EQ(stream_outcome(*fast), stream_outcome(*general)) << "damaged copy " << v;
    }
  }
}

// A transducer written node by node, with suffixes nested deeper than a stream
// fills a join's entry from the entries of the joins inside it, and outputs on
// their nodes (which the builder, pushing outputs up to where keys part, does
// not leave inside a shared suffix). Suffix i is ".", the digit i and a "p"
// with output i that jumps to suffix i - 1; suffix 0 is ".end", with outputs
// on "e" and "d". Keys "a<i>" + suffix i come before the stream remembers
// joins, 676 keys "b??" after, then keys "c<i>" + suffix 9 - i: the first one
// joins the deepest suffix afresh.
std::vector<std::uint8_t> nested_suffix_transducer() {
  Bytes fst(16, 0);
  fst[0] = 2;  // version
  std::uint64_t last = kNoAddress;
  const auto put = [&](std::vector<Transition> trans) {
    PendingNode node;
    node.trans = std::move(trans);
    encode_node(fst, fst.size(), node, last);
    last = fst.size() - 1;
    return last;
  };
  std::vector<std::uint64_t> suffix;
  std::uint64_t top = put({{'d', 3, kEmptyAddress}});
  top = put({{'n', 0, top}});
  top = put({{'e', 2, top}});
  suffix.push_back(put({{'.', 0, top}}));
  for (std::uint8_t i = 1; i <= 9; ++i) {
    put({{'z', 0, kEmptyAddress}});  // written between, so that "p" stores its target
    top = put({{'p', i, suffix.back()}});
    top = put({{static_cast<std::uint8_t>('0' + i), 0, top}});
    suffix.push_back(put({{'.', 0, top}}));
  }
  std::vector<Transition> letters, first, second;
  for (std::uint8_t b = 'a'; b <= 'z'; ++b) letters.push_back({b, 0, kEmptyAddress});
  const std::uint64_t b_tail = put(letters);
  for (auto& t : letters) t.addr = b_tail;
  const std::uint64_t b_node = put(letters);
  for (std::uint8_t i = 0; i <= 9; ++i) {
    first.push_back({static_cast<std::uint8_t>('0' + i), 100, suffix[i]});
    second.push_back({static_cast<std::uint8_t>('0' + i), 0, suffix[9 - i]});
  }
  const std::uint64_t a_node = put(first);
  const std::uint64_t c_node = put(second);
  const std::uint64_t root = put({{'a', 0, a_node}, {'b', 0, b_node}, {'c', 1000, c_node}});
  put_u64_le(fst, 10 + 26 * 26 + 10);
  put_u64_le(fst, root);
  return fst;
}

TEST(FstFastPath, NestedJoinsMetAfterTheTableIsSetUpGiveTheWalksKeys) {
  const Fst fst = open_ok(nested_suffix_transducer());
  auto fast = fst.stream();
  auto general = fst.range().with_automaton(std::make_shared<AcceptAll>()).into_stream();
  ASSERT_TRUE(fast.has_value() && general.has_value());
  const KeyOutputs keys = drain(*general);
  ASSERT_EQ(keys.size(), fst.len());
  ASSERT_GT(keys.size(), FstStream::kJoinsAfterKeys + 10);
  // "c0" + suffix 9: 1000 at "c", then 9 + 8 + ... + 1 on the "p"s, 2 and 3.
  EXPECT_EQ(keys.back(), std::make_pair(std::string("c9.end"), std::uint64_t{1005}));
  EXPECT_EQ(keys[keys.size() - 10],
            std::make_pair(std::string("c0.9p.8p.7p.6p.5p.4p.3p.2p.1p.end"), std::uint64_t{1000 + 45 + 5}));
  EXPECT_EQ(drain(*fast), keys);
}

}  // namespace
}  // namespace tessera::fst
