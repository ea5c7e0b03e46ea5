/*
 * Compares Levenshtein automata with a slow reference that computes the distance by dynamic
 * programming. For each limit from 0 to 2, with and without transpositions, a seeded generator
 * makes short texts and keys, some unrelated and some a few edits away, and the automaton for
 * whole keys and the one for prefixes must both agree with the reference. Strings stay UTF-8 and
 * are decoded only for the reference and for editing, so the automata, which are stepped byte by
 * byte, are held to distances counted in characters. Separate tests add malformed keys, dead
 * states and a bound on the number of states.
 */
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/core/utf8.h"
#include "tessera/json/utf8.h"
#include "tessera/levenshtein/levenshtein.h"

using tessera::levenshtein::LevenshteinBuilder;
using tessera::levenshtein::LevenshteinDfa;

namespace {

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = tessera::core::decode_utf8(text, i);
    EXPECT_TRUE(decoded.valid());
    out.push_back(static_cast<char32_t>(decoded.code_point));
    // Stepping by the decoded length starts each round at a lead byte: "a\xC3\xA9" is three bytes
    // but gives two code points.
    i += decoded.length;
  }
  return out;
}

// The reference: Levenshtein distance, or with transpositions the optimal string
// alignment distance, by the textbook dynamic programme over code points.
std::size_t distance(const std::u32string& a, const std::u32string& b, bool transposition) {
  // d[i][j] is the distance between the first i characters of a and the first j of b; the extra
  // row and column stand for the empty prefix.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Drop a character of a, insert one of b, or pair the two, which is free when they are
      // equal.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // The bounds on i and j keep the indices minus two in range. For "ab" and "ba" at i = j = 2
      // this takes d[0][0] + 1 = 1, where the line above found 2.
      if (transposition && i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The smallest distance between the text and any prefix of the key.
std::size_t prefix_distance(const std::u32string& text, const std::u32string& key, bool transposition) {
  std::size_t best = SIZE_MAX;
  // Length 0 is included, so best is set even for an empty key. For text "cat" and key "batch" the
  // prefix "bat" gives 1, while the whole key is 3 away.
  for (std::size_t len = 0; len <= key.size(); ++len) {
    best = std::min(best, distance(text, key.substr(0, len), transposition));
  }
  return best;
}

std::string random_text(std::mt19937& rng, const std::vector<std::string>& alphabet, std::size_t max_len) {
  std::string out;
  // The length counts alphabet entries, not bytes, and may be 0, so empty texts and keys are tried
  // too.
  const std::size_t len = std::uniform_int_distribution<std::size_t>(0, max_len)(rng);
  for (std::size_t k = 0; k < len; ++k) {
    out += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
  }
  return out;
}

// A key near the text: a few random insertions, deletions, substitutions and swaps.
std::string mutate(std::mt19937& rng, const std::vector<std::string>& alphabet, std::string_view text) {
  std::u32string cps = code_points(text);
  std::u32string pool = code_points([&] {
    std::string all;
    for (const auto& c : alphabet) all += c;
    return all;
  }());
  // No edit leaves the key equal to the text, and three can go beyond the largest limit tested, 2,
  // so keys fall on both sides of it.
  const int edits = std::uniform_int_distribution<int>(0, 3)(rng);
  for (int k = 0; k < edits; ++k) {
    const char32_t c = pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
    // The position may equal the size, which lets an insertion append; the other edits check it
    // and leave the text alone when no character is there.
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, cps.size())(rng);
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
      case 0: cps.insert(cps.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      case 1:
        if (at < cps.size()) cps.erase(at, 1);
        break;
      case 2:
        if (at < cps.size()) cps[at] = c;
        break;
      default:
        if (at + 1 < cps.size()) std::swap(cps[at], cps[at + 1]);
        break;
    }
  }
  std::string out;
  for (char32_t c : cps) tessera::json::append_utf8(out, static_cast<std::uint32_t>(c));
  return out;
}

struct Automata {
  std::shared_ptr<const LevenshteinDfa> whole;
  std::shared_ptr<const LevenshteinDfa> prefix;
};

// Every state on the way to an accepted key can still match, and no key is
// accepted through a state that says it cannot.
void expect_can_match_consistent(const LevenshteinDfa& dfa, std::string_view key) {
  auto s = dfa.start();
  // The start state counts as well, so an automaton that gives up before the first byte but later
  // accepts is caught.
  bool all_can = dfa.can_match(s);
  for (unsigned char b : key) {
    s = dfa.accept(s, b);
    all_can = all_can && dfa.can_match(s);
  }
  // Nothing is asked of rejected keys: a state may rightly say that a match is possible when the
  // rest of the key then spoils it.
  if (dfa.is_match(s)) {
    EXPECT_TRUE(all_can) << key;
  }
}

// Each call tries 3 limits, 2 transposition settings, 60 texts and 80 keys, 28,800 keys in all, on
// both automata. A failed ASSERT leaves only this function, so a test that calls it twice still
// makes the second call.
void check_against_reference(const std::vector<std::string>& alphabet, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (std::uint8_t d = 0; d <= 2; ++d) {
    for (bool transposition : {false, true}) {
      const LevenshteinBuilder builder(d, transposition);
      for (int q = 0; q < 60; ++q) {
        const std::string text = random_text(rng, alphabet, 7);
        const std::u32string text_cps = code_points(text);
        const Automata dfa{builder.build_dfa(text), builder.build_prefix_dfa(text)};
        for (int k = 0; k < 80; ++k) {
          // Independent keys are often far from the text, so every odd round edits the text itself
          // to get keys near the limit.
          const std::string key = k % 2 == 0 ? random_text(rng, alphabet, 9) : mutate(rng, alphabet, text);
          const std::u32string key_cps = code_points(key);
          const bool whole = distance(text_cps, key_cps, transposition) <= d;
          const bool prefix = prefix_distance(text_cps, key_cps, transposition) <= d;
          ASSERT_EQ(dfa.whole->matches(key), whole)
              << "text " << text << " key " << key << " d " << int(d) << " transposition " << transposition;
          ASSERT_EQ(dfa.prefix->matches(key), prefix)
              << "prefix text " << text << " key " << key << " d " << int(d) << " transposition " << transposition;
          expect_can_match_consistent(*dfa.whole, key);
          expect_can_match_consistent(*dfa.prefix, key);
        }
      }
    }
  }
}

TEST(LevenshteinDfa, AcceptsExactlyTheKeysWithinTheDistanceOfAsciiText) {
  check_against_reference({"a", "b", "c", "d"}, 7);
  // With only two letters, repeats are common and a key can be aligned with the text in many ways,
  // which strains the choice of the cheapest one.
  check_against_reference({"a", "b"}, 11);
}

TEST(LevenshteinDfa, CountsEditsInCharactersOfMultibyteText) {
  // Two-, three- and four-byte characters that share lead and continuation bytes.
  check_against_reference({"a", "\xC3\xA9", "\xC3\xA8", "\xE4\xB8\xAD", "\xE4\xB8\xAE", "\xF0\x9D\x84\x9E"}, 13);
}

TEST(LevenshteinDfa, Examples) {
  struct Case {
    const char* text;
    std::uint8_t d;
    bool transposition;
    bool prefix;
    const char* key;
    bool matches;
  } cases[] = {
      {"cat", 1, false, true, "cat", true},
      {"cat", 1, false, true, "cats", true},
      {"cat", 1, false, true, "cart", true},
      {"cat", 1, false, true, "batch", true},
      {"cat", 1, false, true, "dog", false},
      {"ab", 1, false, false, "ba", false},
      {"ab", 1, true, false, "ba", true},
      {"abc", 0, false, false, "abc", true},
      {"abc", 0, false, false, "abcd", false},
      {"abc", 0, false, true, "abcd", true},
      {"abc", 0, false, true, "ab", false},
      {"", 0, false, true, "anything", true},
      {"", 0, false, true, "", true},
      {"", 2, false, false, "xy", true},
      {"", 2, false, false, "xyz", false},
      {"caf\xC3\xA9", 1, false, false, "cafe", true},        // one substituted character, two bytes
      {"caf\xC3\xA9", 0, false, false, "caf\xC3\xA8", false},  // same lead byte, other character
      {"\xE4\xB8\xAD\xE6\x96\x87", 1, false, false, "\xE4\xB8\xAD", true},
      {"abc", 2, false, false, "abc\xC3", false},  // a truncated sequence is no character
      {"abc", 2, false, false, "ab\x80", false},   // nor is a stray continuation byte
  };
  // The limit counts characters: dropping the second character of "\xE4\xB8\xAD\xE6\x96\x87"
  // removes three bytes but is one edit. A prefix automaton looks for the text at the front of the
  // key and not the reverse, so "abc" at distance 0 takes "abcd" but refuses "ab".
  for (const Case& c : cases) {
    const LevenshteinBuilder builder(c.d, c.transposition);
    const auto dfa = c.prefix ? builder.build_prefix_dfa(c.text) : builder.build_dfa(c.text);
    EXPECT_EQ(dfa->matches(std::string_view(c.key)), c.matches)
        << c.text << " / " << c.key << " d " << int(c.d) << " prefix " << c.prefix;
  }
}

TEST(LevenshteinDfa, DeadStatesStopTheWalk) {
  const LevenshteinBuilder builder(1, false);
  const auto dfa = builder.build_dfa("abc");
  auto s = dfa->start();
  // Neither letter occurs in "abc", so each costs an edit and no later byte can bring the total
  // back to the limit of 1.
  for (unsigned char b : std::string_view("xy")) s = dfa->accept(s, b);
  EXPECT_FALSE(dfa->can_match(s));  // two edits already
  EXPECT_FALSE(dfa->can_match(LevenshteinDfa::DEAD));
  EXPECT_FALSE(dfa->is_match(LevenshteinDfa::DEAD));
}

TEST(LevenshteinDfa, SizeGrowsLinearlyWithTheText) {
  // A long text of distinct characters must not give a quadratic automaton.
  std::string text;
  // These code points take three bytes each, so the text is 6,000 bytes long.
  for (std::uint32_t cp = 0x4E00; cp < 0x4E00 + 2000; ++cp) tessera::json::append_utf8(text, cp);
  const LevenshteinBuilder builder(2, true);
  const auto dfa = builder.build_dfa(text);
  // The bound is 800,000 states, 400 for each character; one state for each pair of characters
  // would already be 4,000,000.
  EXPECT_LT(dfa->num_states(), 2000u * 400u);
  EXPECT_TRUE(dfa->matches(text));
}

}  // namespace
