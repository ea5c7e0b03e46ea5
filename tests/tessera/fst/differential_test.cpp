// Lookups and streams against a std::map holding the same keys: random keys over
// small and full byte alphabets (wide nodes, index tables) and real paths, with
// every kind of lower and upper bound and with automata. TESSERA_FST_DIFF_SCALE
// multiplies the key counts and the number of ranges (default 1).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/fst/automaton.h"
#include "tests/tessera/fst/fst_test_util.h"

namespace tessera::fst {
namespace {

using testing::bytes_of;
using testing::drain;
using Map = std::map<std::string, std::uint64_t>;
using Items = std::vector<std::pair<std::string, std::uint64_t>>;

// Key-count multiplier from the environment. strtol gives 0 for text that holds no number, so an
// unset variable, "abc", "0" and "-2" all end up as 1, while "3" gives 3.
std::size_t scale() {
  const char* v = std::getenv("TESSERA_FST_DIFF_SCALE");
  const long n = v ? std::strtol(v, nullptr, 10) : 1;
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

// Mixes output sizes: zero, below 300, a random value shifted right by 0 to 63 bits so that short
// and long widths both turn up, and full 64-bit values.
std::uint64_t random_output(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0:
      return 0;
    case 1:
      return rng() % 300;
    case 2:
      return rng() >> (rng() % 64);
    default:
      return rng();
  }
}

// Draws until n distinct keys exist. A repeated key only replaces its output and does not count,
// so the alphabet and max_len must allow at least n different keys or the loop never ends. Length
// 0 can be drawn, so the empty key may be among them.
Map random_keys(std::size_t n, std::string_view alphabet, std::size_t max_len, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Map keys;
  while (keys.size() < n) {
    std::string k;
    const std::size_t len = rng() % (max_len + 1);
    for (std::size_t i = 0; i < len; ++i) k.push_back(alphabet[rng() % alphabet.size()]);
    keys[k] = random_output(rng);
  }
  return keys;
}

std::string all_bytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// Every path of the source tree (builds, version control and packages left out),
// each mapped to its rank.
Map real_paths(std::size_t limit) {
  namespace fs = std::filesystem;
  Map keys;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(TROVIA_SOURCE_DIR, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator() && keys.size() < limit; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only directories are pruned by name; a file called build.txt stays. The pending recursion
    // must be cancelled before the loop's increment, which still runs after the continue.
    if (it->is_directory() && (name.starts_with("build") || name == ".git" || name == "node_modules")) {
      it.disable_recursion_pending();
      continue;
    }
    keys[it->path().string()] = 0;
  }
  // Ranks are given once the walk is over, because directory order is unspecified and a key's rank
  // is known only when the map holds them all.
  std::uint64_t rank = 0;
  for (auto& [k, v] : keys) v = rank++;
  return keys;
}

// Inserts in map order. std::string compares its chars as unsigned, so this is ascending byte
// order (\xfe after 'a'), the same order the streams are later expected to give. The insert check
// is an EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
Fst build_fst(const Map& keys) {
  FstBuilder b = FstBuilder::new_vec(0);
  for (const auto& [k, v] : keys) EXPECT_TRUE(b.insert(bytes_of(k), v).has_value()) << k;
  return testing::open_ok(b.finish_vec());
}

// Keys near the stored ones: each key, its prefixes, extensions and neighbours.
std::vector<std::string> probes_near(const Map& keys, std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> all;
  for (const auto& [k, v] : keys) all.push_back(k);
  // The NUL probe is built by count, since the literal "\0" would convert to an empty string. With
  // an empty map these three are the whole result.
  std::vector<std::string> out = {"", std::string(1, '\0'), std::string(1, '\xff')};
  for (std::size_t i = 0; i < n && !all.empty(); ++i) {
    std::string k = all[rng() % all.size()];
    switch (rng() % 6) {
      case 0:
        break;
      case 1:
        // The new length runs from 0 to the full size; the + 1 also keeps the modulo from being
        // zero for the empty key.
        k.resize(rng() % (k.size() + 1));
        break;
      case 2:
        k.push_back(static_cast<char>(rng()));
        break;
      case 3:
        // The step wraps within the byte: \xff becomes \0, so the probe may land far from its key.
        // The empty key has no last byte and is left as it is.
        if (!k.empty()) k.back() = static_cast<char>(k.back() + 1);
        break;
      case 4:
        if (!k.empty()) k.back() = static_cast<char>(k.back() - 1);
        break;
      case 5:
        if (!k.empty()) k[rng() % k.size()] = static_cast<char>(rng());
        break;
    }
    out.push_back(std::move(k));
  }
  return out;
}

void expect_lookups_match(const Fst& fst, const Map& keys, const std::vector<std::string>& probes) {
  for (const auto& [k, v] : keys) ASSERT_EQ(fst.get(bytes_of(k)).value(), std::optional(v)) << k;
  for (const auto& p : probes) {
    // A changed probe can happen to be another stored key, so the map decides whether a value or
    // nothing is expected.
    const auto it = keys.find(p);
    const std::optional<std::uint64_t> expected = it == keys.end() ? std::nullopt : std::optional(it->second);
    ASSERT_EQ(fst.get(bytes_of(p)).value(), expected) << testing::text_of(bytes_of(p));
  }
}

// One end of a range. A default End is unbounded, and the key then has no effect on the range.
struct End {
  Bound::Kind kind = Bound::Kind::Unbounded;
  std::string key;
};

bool above_lower(const std::string& k, const End& lo) {
  switch (lo.kind) {
    case Bound::Kind::Unbounded:
      return true;
    case Bound::Kind::Included:
      return k >= lo.key;
    case Bound::Kind::Excluded:
      return k > lo.key;
  }
  return false;
}

bool below_upper(const std::string& k, const End& hi) {
  switch (hi.kind) {
    case Bound::Kind::Unbounded:
      return true;
    case Bound::Kind::Included:
      return k <= hi.key;
    case Bound::Kind::Excluded:
      return k < hi.key;
  }
  return false;
}

// Accepts the keys that begin with a prefix; dead once a byte departs from it.
// State: bytes matched so far + 1, 0 dead.
class PrefixAutomaton final : public Automaton {
 public:
  explicit PrefixAutomaton(std::string prefix) : prefix_(std::move(prefix)) {}
  State start() const override { return 1; }
  // For the prefix "ab", the bytes a, b, x take the state 1 -> 2 -> 3 -> 3: a full match absorbs
  // what follows. The dead state and the full match must be ruled out before prefix_[s - 1] is
  // read. The cast matters where char is signed, or a byte from 0x80 up would never compare equal.
  State accept(State s, std::uint8_t b) const override {
    if (s == 0) return 0;
    if (s - 1 == prefix_.size()) return s;
    return static_cast<std::uint8_t>(prefix_[s - 1]) == b ? s + 1 : 0;
  }
  // An empty prefix matches from the start state, as 1 == 0 + 1.
  bool is_match(State s) const override { return s == prefix_.size() + 1; }
  bool can_match(State s) const override { return s != 0; }
  bool accepts(const std::string& k) const { return k.starts_with(prefix_); }

 private:
  std::string prefix_;
};

// Accepts the keys of even length: never dead, so the stream walks everything.
class EvenLength final : public Automaton {
 public:
  State start() const override { return 0; }
  // The state is the parity of the length so far, flipped by each byte; the empty key is even and
  // matches.
  State accept(State s, std::uint8_t) const override { return s ^ 1; }
  bool is_match(State s) const override { return s == 0; }
  bool can_match(State) const override { return true; }
};

// The reference answer, read straight from the map. lower_bound may land on lo.key itself, which
// above_lower then drops for an excluded bound. Keys are sorted, so the first one past hi ends the
// scan; with lo "b" and hi "a" it ends at once and the range is empty.
Items expected_range(const Map& keys, const End& lo, const End& hi, const std::function<bool(const std::string&)>& accepts) {
  Items out;
  auto it = lo.kind == Bound::Kind::Unbounded ? keys.begin() : keys.lower_bound(lo.key);
  for (; it != keys.end() && below_upper(it->first, hi); ++it) {
    if (above_lower(it->first, lo) && accepts(it->first)) out.emplace_back(it->first, it->second);
  }
  return out;
}

// Runs the same range through the transducer. Unbounded ends set nothing on the builder, and a
// null automaton leaves the stream without one.
Items streamed(const Fst& fst, const End& lo, const End& hi, std::shared_ptr<const Automaton> automaton) {
  FstStreamBuilder b = fst.range();
  if (lo.kind == Bound::Kind::Included) b.ge(bytes_of(lo.key));
  if (lo.kind == Bound::Kind::Excluded) b.gt(bytes_of(lo.key));
  if (hi.kind == Bound::Kind::Included) b.le(bytes_of(hi.key));
  if (hi.kind == Bound::Kind::Excluded) b.lt(bytes_of(hi.key));
  if (automaton) b.with_automaton(std::move(automaton));
  auto s = b.into_stream();
  EXPECT_TRUE(s.has_value());
  if (!s) return {};
  Items items = drain(*s);
  // The outer value says that no error occurred, the inner one that a key was found; after the end
  // the first must hold and the second must not.
  auto again = s->next();
  EXPECT_TRUE(again.has_value() && !again->has_value()) << "an exhausted stream stays exhausted";
  return items;
}

// The names are indexed by the enum's number, so their order must follow that of Bound::Kind.
std::string describe(const End& e) {
  static const char* kinds[] = {"unbounded", "included", "excluded"};
  return std::string(kinds[static_cast<int>(e.kind)]) + " '" + e.key + "'";
}

// Ranges with both ends drawn from every kind and from stored keys, their
// prefixes and neighbours; mostly short, some wide.
void expect_streams_match(const Fst& fst, const Map& keys, std::size_t ranges, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> sorted;
  for (const auto& [k, v] : keys) sorted.push_back(k);
  const auto ends = probes_near(keys, 2 * ranges, seed + 1);

  auto full = streamed(fst, {}, {}, nullptr);
  ASSERT_EQ(full, Items(keys.begin(), keys.end()));

  for (std::size_t r = 0; r < ranges; ++r) {
    End lo, hi;
    lo.kind = static_cast<Bound::Kind>(rng() % 3);
    hi.kind = static_cast<Bound::Kind>(rng() % 3);
    const std::size_t a = rng() % sorted.size();
    lo.key = rng() % 2 ? sorted[a] : ends[rng() % ends.size()];
    // About one range in eight may reach the last key; the others end at most 39 keys past
    // position a. The index is clamped: with 4000 keys, a = 3990 and width 30 give 3999. When
    // lo.key comes from the probes instead, a bears no relation to it.
    const std::size_t width = rng() % 8 == 0 ? sorted.size() : rng() % 40;
    hi.key = rng() % 2 ? sorted[std::min(sorted.size() - 1, a + width)] : ends[rng() % ends.size()];
    // Only some reversed pairs are put in order. The rest stay reversed, and where both ends are
    // bounded the stream has to come out empty. The kinds stay in place; only the keys trade ends.
    if (rng() % 2 && lo.key > hi.key) std::swap(lo.key, hi.key);

    std::shared_ptr<const Automaton> automaton;
    // Must describe the same set of keys as the automaton, since one filters the map and the other
    // the stream. Two draws in four keep this default and leave the automaton null.
    std::function<bool(const std::string&)> accepts = [](const std::string&) { return true; };
    switch (rng() % 4) {
      case 0: {
        const std::string& k = sorted[rng() % sorted.size()];
        // The length runs from 0 to the whole key, so the prefix may be empty and let every key
        // through, or be a complete stored key.
        auto prefix = std::make_shared<PrefixAutomaton>(k.substr(0, rng() % (k.size() + 1)));
        accepts = [prefix](const std::string& s) { return prefix->accepts(s); };
        automaton = prefix;
        break;
      }
      case 1:
        automaton = std::make_shared<EvenLength>();
        accepts = [](const std::string& s) { return s.size() % 2 == 0; };
        break;
      default:
        break;
    }
    ASSERT_EQ(streamed(fst, lo, hi, automaton), expected_range(keys, lo, hi, accepts))
        << describe(lo) << " .. " << describe(hi) << (automaton ? " with an automaton" : "");
  }
}

struct KeySet {
  std::string name;
  Map keys;
};

TEST(FstDifferential, LookupsAndStreamsMatchAMap) {
  const std::size_t k = scale();
  std::vector<KeySet> sets;
  // The bytes \x01 and \xfe lie at both ends of the byte order, so a signed comparison would show
  // up as a wrong order.
  sets.push_back({"small alphabet", random_keys(4000 * k, "ab/.\x01\xfe", 14, 1)});
  sets.push_back({"every byte", random_keys(3000 * k, all_bytes(), 6, 2)});
  Map wide = random_keys(200 * k, all_bytes(), 3, 3);  // short keys: nodes with up to 256 transitions
  // Puts 256 transitions under "w", with outputs from 0 up to 255 << 40, which takes 48 bits. A
  // random key that is the same gets its output replaced.
  for (int b = 0; b < 256; ++b) wide[std::string("w") + static_cast<char>(b)] = static_cast<std::uint64_t>(b) << 40;
  wide[""] = 7;
  sets.push_back({"wide nodes and the empty key", std::move(wide)});
  sets.push_back({"real paths", real_paths(20000 * k)});
  for (const auto& set : sets) {
    SCOPED_TRACE(set.name);
    // expect_streams_match divides by the key count, so an empty set must stop here.
    ASSERT_FALSE(set.keys.empty());
    const Fst fst = build_fst(set.keys);
    ASSERT_EQ(fst.len(), set.keys.size());
    // A fatal failure inside this helper returns only from the helper, so the streams are still
    // checked afterwards. The fixed seeds make a failing run repeatable.
    expect_lookups_match(fst, set.keys, probes_near(set.keys, 5000 * k, 11));
    expect_streams_match(fst, set.keys, 300 * k, 12);
  }
}

}  // namespace
}  // namespace tessera::fst
