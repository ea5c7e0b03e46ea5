// Ordered streams with bounds and automata, and the union of streams.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/fst/automaton.h"
#include "tessera/fst/fst_union.h"
#include "tessera/fst/stream.h"
#include "tests/tessera/fst/fst_test_util.h"

namespace tessera::fst {
namespace {

using testing::build;
using testing::bytes_of;
using testing::drain;
using testing::open_ok;
using Keys = std::vector<std::string>;

// Drops the outputs so that a case can list its keys alone; order and duplicates are kept.
Keys keys_of(const std::vector<std::pair<std::string, std::uint64_t>>& kv) {
  Keys out;
  for (const auto& [k, v] : kv) out.push_back(k);
  return out;
}

TEST(FstStream, Bounds) {
  Fst fst = open_ok(build({{"a", 0}, {"ab", 1}, {"b", 2}}));
  struct Case {
    std::string name;
    std::function<void(FstStreamBuilder&)> bound;
    Keys expected;
  };
  // "aa" is not a key, so that bound starts between "a" and "ab". Crossed bounds give an empty
  // stream and no error. In the last case the later lower bound replaces the earlier one: were
  // both applied, "ab" would be missing.
  const std::vector<Case> cases = {
      {"unbounded", [](FstStreamBuilder&) {}, {"a", "ab", "b"}},
      {"ge a", [](FstStreamBuilder& b) { b.ge(bytes_of("a")); }, {"a", "ab", "b"}},
      {"gt a", [](FstStreamBuilder& b) { b.gt(bytes_of("a")); }, {"ab", "b"}},
      {"lt b", [](FstStreamBuilder& b) { b.lt(bytes_of("b")); }, {"a", "ab"}},
      {"le ab", [](FstStreamBuilder& b) { b.le(bytes_of("ab")); }, {"a", "ab"}},
      {"le b", [](FstStreamBuilder& b) { b.le(bytes_of("b")); }, {"a", "ab", "b"}},
      {"ge aa", [](FstStreamBuilder& b) { b.ge(bytes_of("aa")); }, {"ab", "b"}},
      {"gt ab", [](FstStreamBuilder& b) { b.gt(bytes_of("ab")); }, {"b"}},
      {"ge ab", [](FstStreamBuilder& b) { b.ge(bytes_of("ab")); }, {"ab", "b"}},
      {"ge c", [](FstStreamBuilder& b) { b.ge(bytes_of("c")); }, {}},
      {"ge 0 (below all)", [](FstStreamBuilder& b) { b.ge(bytes_of("0")); }, {"a", "ab", "b"}},
      {"lt empty", [](FstStreamBuilder& b) { b.lt(bytes_of("")); }, {}},
      {"gt a lt b", [](FstStreamBuilder& b) { b.gt(bytes_of("a")).lt(bytes_of("b")); }, {"ab"}},
      {"ge b le a", [](FstStreamBuilder& b) { b.ge(bytes_of("b")).le(bytes_of("a")); }, {}},
      {"ge replaced by gt", [](FstStreamBuilder& b) { b.ge(bytes_of("b")).gt(bytes_of("a")); }, {"ab", "b"}},
  };
  for (const auto& c : cases) {
    FstStreamBuilder builder = fst.range();
    c.bound(builder);
    auto s = builder.into_stream();
    ASSERT_TRUE(s.has_value()) << c.name;
    const auto got = drain(*s);
    EXPECT_EQ(keys_of(got), c.expected) << c.name;
    // A lower bound makes the stream start partway down the transducer, so outputs are compared
    // with `get` to show that those on the skipped part of the path still count.
    for (const auto& [k, v] : got) EXPECT_EQ(fst.get(bytes_of(k)).value(), std::optional(v)) << c.name;
    // Exhausted for good.
    auto again = s->next();
    // One more call after `drain` saw the end must succeed and again yield nothing, neither an
    // error nor a restart.
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value()) << c.name;
  }
}

TEST(FstStream, EmptyKey) {
  // The empty key ends at the root itself, before any transition is taken, so the bounds have to
  // decide on it apart from the keys below.
  Fst fst = open_ok(build({{"", 4}, {"a", 1}}));
  struct Case {
    std::string name;
    std::function<void(FstStreamBuilder&)> bound;
    Keys expected;
  };
  // "gt empty" must drop the root's own key yet keep "a", while "le empty" must keep it and go no
  // deeper. Nothing sorts before the empty key, so "lt empty" has no results.
  const std::vector<Case> cases = {
      {"unbounded", [](FstStreamBuilder&) {}, {"", "a"}},
      {"ge empty", [](FstStreamBuilder& b) { b.ge(bytes_of("")); }, {"", "a"}},
      {"gt empty", [](FstStreamBuilder& b) { b.gt(bytes_of("")); }, {"a"}},
      {"lt empty", [](FstStreamBuilder& b) { b.lt(bytes_of("")); }, {}},
      {"le empty", [](FstStreamBuilder& b) { b.le(bytes_of("")); }, {""}},
  };
  for (const auto& c : cases) {
    FstStreamBuilder builder = fst.range();
    c.bound(builder);
    auto s = builder.into_stream();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(keys_of(drain(*s)), c.expected) << c.name;
  }
  auto s = fst.stream();
  // The empty key comes first and carries the root's final output, 4.
  EXPECT_EQ(drain(*s).front(), std::make_pair(std::string(), std::uint64_t{4}));
}

// Accepts keys whose bytes are all in a set and whose length is within a limit;
// state = length so far + 1, 0 is dead.
class LimitedAlphabet final : public Automaton {
 public:
  LimitedAlphabet(std::string alphabet, std::uint32_t max_len, bool start_alive = true)
      : alphabet_(std::move(alphabet)), max_len_(max_len), start_alive_(start_alive) {}
  State start() const override { return start_alive_ ? 1 : 0; }
  State accept(State s, std::uint8_t b) const override {
    // A state s means s - 1 bytes were read, so s > max_len_ refuses the byte that would exceed
    // the limit. With a limit of 2, "ab" goes 1, 2, 3 and a third byte leads to 0. The dead state
    // stays dead.
    if (s == 0 || alphabet_.find(static_cast<char>(b)) == std::string::npos || s > max_len_) return 0;
    return s + 1;
  }
  // With a dead start, state 0 counts as a match although `can_match` denies it. This
  // contradictory pair lets a test tell apart whether a key is yielded and whether the stream goes
  // deeper.
  bool is_match(State s) const override { return s != 0 || !start_alive_; }
  // False for the dead state, which tells the stream that no longer key can match from there.
  bool can_match(State s) const override { return s != 0; }

 private:
  std::string alphabet_;
  std::uint32_t max_len_;
  bool start_alive_;
};

TEST(FstStream, Automaton) {
  Fst fst = open_ok(build({{"", 0}, {"a", 1}, {"ab", 2}, {"abc", 3}, {"b", 4}, {"ca", 5}, {"cb", 6}}));
  {
    auto s = fst.range().with_automaton(std::make_shared<LimitedAlphabet>("ab", 2)).into_stream();
    ASSERT_TRUE(s.has_value());
    // "abc" fails on both its length and its 'c'; "ca" and "cb" fail on their first byte.
    EXPECT_EQ(keys_of(drain(*s)), (Keys{"", "a", "ab", "b"}));
  }
  {
    auto s = fst.range().ge(bytes_of("ab")).with_automaton(std::make_shared<LimitedAlphabet>("abc", 3)).into_stream();
    ASSERT_TRUE(s.has_value());
    // The bound removes "" and "a"; the automaton accepts the rest, since "abc" just reaches the
    // limit of 3.
    EXPECT_EQ(keys_of(drain(*s)), (Keys{"ab", "abc", "b", "ca", "cb"}));
  }
  {
    // A dead start state: at most the empty key (is_match holds there).
    auto s = fst.range().with_automaton(std::make_shared<LimitedAlphabet>("abc", 3, false)).into_stream();
    ASSERT_TRUE(s.has_value());
    // State 0 matches for longer keys too, so their absence shows that the stream asks `can_match`
    // before it goes below the root.
    EXPECT_EQ(keys_of(drain(*s)), (Keys{""}));
  }
}

TEST(FstStream, DeepKeysGrowTheKeyBuffer) {
  // The second key extends the first by one byte, so the exclusive bound has to walk 1000
  // transitions, skip the key that ends there and still go on to its extension.
  const std::string deep(1000, 'k');
  Fst fst = open_ok(build({{deep, 1}, {deep + "z", 2}}));
  auto s = fst.range().gt(bytes_of(deep)).into_stream();
  ASSERT_TRUE(s.has_value());
  const auto got = drain(*s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, deep + "z");
  // The output must be complete even though the stream was positioned deep inside the key.
  EXPECT_EQ(got[0].second, 2u);
}

// A member of a union that replays a fixed list.
class ListStream final : public Streamer {
 public:
  explicit ListStream(std::vector<std::pair<std::string, std::uint64_t>> items) : items_(std::move(items)) {}
  FstResult<std::optional<StreamItem>> next() override {
    // `pos_` stays at the end, so later calls keep yielding nothing, as the union may ask again.
    if (pos_ == items_.size()) return std::optional<StreamItem>();
    // The key is handed out from `current_`, which the following call overwrites; a reader that
    // holds a view of it must copy the bytes first.
    current_ = items_[pos_].first;
    return StreamItem{bytes_of(current_), items_[pos_++].second};
  }

 private:
  std::vector<std::pair<std::string, std::uint64_t>> items_;
  std::size_t pos_ = 0;
  std::string current_;
};

using UnionRow = std::pair<std::string, std::vector<UnionMemberOutput>>;

std::vector<UnionRow> drain_union(FstUnion& u) {
  std::vector<UnionRow> rows;
  for (;;) {
    auto item = u.next();
    EXPECT_TRUE(item.has_value());
    if (!item || !*item) break;
    // The rows own copies of the key and the outputs, so they do not depend on the item once the
    // union moves on.
    rows.emplace_back(testing::text_of((*item)->key),
                      std::vector<UnionMemberOutput>((*item)->outputs.begin(), (*item)->outputs.end()));
  }
  return rows;
}

TEST(FstUnion, OrderedByKeyThenOutput) {
  std::vector<std::unique_ptr<Streamer>> members;
  members.push_back(std::make_unique<ListStream>(std::vector<std::pair<std::string, std::uint64_t>>{{"a", 1}, {"c", 3}}));
  members.push_back(std::make_unique<ListStream>(std::vector<std::pair<std::string, std::uint64_t>>{{"a", 7}, {"b", 2}}));
  members.push_back(std::make_unique<ListStream>(std::vector<std::pair<std::string, std::uint64_t>>{{"c", 0}}));
  auto u = FstUnion::create(std::move(members));
  ASSERT_TRUE(u.has_value());
  // Each pair is the member's position in the vector and its output. For "c", member 2 comes
  // before member 0 because 0 is less than 3: equal keys are ordered by output, not by member.
  const std::vector<UnionRow> expected = {
      {"a", {{0, 1}, {1, 7}}},
      {"b", {{1, 2}}},
      {"c", {{2, 0}, {0, 3}}},
  };
  EXPECT_EQ(drain_union(*u), expected);
}

TEST(FstUnion, NoMembersOrOnlyExhaustedOnes) {
  // A union of nothing is valid and is simply exhausted from the start.
  auto none = FstUnion::create({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(drain_union(*none).empty());

  std::vector<std::unique_ptr<Streamer>> members;
  members.push_back(std::make_unique<ListStream>(std::vector<std::pair<std::string, std::uint64_t>>{}));
  // Kept in a named variable so that the transducer outlives the stream taken from it, which the
  // union reads later.
  auto empty_fst = open_ok(build({}));
  members.push_back(std::make_unique<FstStream>(*empty_fst.stream()));
  auto u = FstUnion::create(std::move(members));
  ASSERT_TRUE(u.has_value());
  EXPECT_TRUE(drain_union(*u).empty());
}

TEST(FstUnion, OfTransducerStreams) {
  Fst a = open_ok(build({{"apple", 0}, {"kiwi", 1}, {"pear", 2}}));
  Fst b = open_ok(build({{"fig", 0}, {"kiwi", 5}}));
  std::vector<std::unique_ptr<Streamer>> members;
  members.push_back(std::make_unique<FstStream>(*a.stream()));
  // The bound removes "fig" before the union sees it, so "kiwi" is the first key of this member
  // and meets the "kiwi" of the other one.
  members.push_back(std::make_unique<FstStream>(*b.range().ge(bytes_of("g")).into_stream()));
  auto u = FstUnion::create(std::move(members));
  ASSERT_TRUE(u.has_value());
  // "kiwi" appears once, with the outputs of both members side by side rather than added up.
  const std::vector<UnionRow> expected = {
      {"apple", {{0, 0}}},
      {"kiwi", {{0, 1}, {1, 5}}},
      {"pear", {{0, 2}}},
  };
  EXPECT_EQ(drain_union(*u), expected);
}

}  // namespace
}  // namespace tessera::fst
