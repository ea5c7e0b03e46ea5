// Term dictionaries: building, opening, lookups, streams, the shared empty
// dictionary and the merger.
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/termdict/term_dictionary.h"
#include "tessera/termdict/term_merger.h"
#include "tessera/termdict/term_streamer.h"
#include "tests/support/set_up.h"
#include "tests/support/test_data.h"

namespace tessera::termdict {
namespace {

using Bytes = std::vector<std::uint8_t>;

using ::tessera::testing::bytes_of;
using ::tessera::testing::text_of;


// The record the tests give the term of ordinal i: 10 bytes of postings each.
TermInfo info_for(std::uint64_t i) {
  // Neighbouring records touch, as the store requires: ordinal 2 gives doc_freq 3, postings 20 to
  // 30 and positions 6 to 9, and ordinal 3 starts its postings at 30.
  return TermInfo{static_cast<std::uint32_t>(i + 1), {i * 10, i * 10 + 10}, {i * 3, i * 3 + 3}};
}

// The terms must be strictly ascending. Each key is followed at once by its value, and the index
// in the vector becomes the term's ordinal, which is what lets other tests predict a record with
// info_for.
Bytes build(const std::vector<std::string>& terms) {
  common::VecWriter out;
  auto b = TermDictionaryBuilder::create(out);
  ::tessera::testing::require_set_up(b);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    EXPECT_TRUE(b->insert_key(bytes_of(terms[i])).has_value()) << terms[i];
    EXPECT_TRUE(b->insert_value(info_for(i)).has_value());
  }
  EXPECT_TRUE(b->finish().has_value());
  return out.take();
}

TermDictionary open_ok(Bytes bytes) {
  auto d = TermDictionary::open(directory::FileSlice(std::move(bytes)));
  ::tessera::testing::require_set_up(d);
  return std::move(*d);
}

// Checks each record against the ordinal the stream reports. A range or a search that skips terms
// must therefore still report ordinals of the whole dictionary, not positions within the stream. A
// failed advance is recorded and ends the loop.
std::vector<std::string> drain(TermStreamer& s) {
  std::vector<std::string> out;
  for (;;) {
    auto more = s.advance();
    EXPECT_TRUE(more.has_value());
    if (!more || !*more) break;
    out.push_back(text_of(s.key()));
    EXPECT_EQ(s.value().value(), info_for(s.term_ord()));
  }
  return out;
}

TEST(TermDictionary, EmptyDictionaryIs59Bytes) {
  const Bytes b = build({});
  // The 59 bytes are 35 of transducer, 16 of store header (metas length and term count, both 0)
  // and 8 for the store length.
  ASSERT_EQ(b.size(), 59u);
  EXPECT_EQ(b[16], 0);  // root: sizes, count 0, state
  EXPECT_EQ(b[18], 0);
  EXPECT_EQ(b[35], 0);     // store: metas length 0 ...
  EXPECT_EQ(b[35 + 16], 16);  // ... then the store length 16
  const auto& empty = empty_term_dictionary();
  // Equal addresses show that both calls hand out one shared object.
  EXPECT_EQ(&empty, &empty_term_dictionary());
  EXPECT_EQ(empty->num_terms(), 0u);
  const auto fst_bytes = empty->fst().bytes();
  // The shared dictionary must hold the same transducer bytes as one that the builder makes from
  // no terms.
  EXPECT_EQ(Bytes(fst_bytes.begin(), fst_bytes.end()), Bytes(b.begin(), b.begin() + 35));
  EXPECT_EQ(empty->term_ord(bytes_of("")).value(), std::nullopt);
  auto s = empty->stream();
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(drain(*s).empty());
}

TEST(TermDictionary, OrdinalsAndLookups) {
  // The list is in unsigned byte order. Keys are plain bytes and need not be valid UTF-8: "\xFF"
  // is not.
  const std::vector<std::string> terms = {"a", "abc", "abd", "b", "\xC3\xA9t\xC3\xA9", "\xFF"};
  const TermDictionary d = open_ok(build(terms));
  EXPECT_EQ(d.num_terms(), terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    EXPECT_EQ(d.term_ord(bytes_of(terms[i])).value(), std::optional<TermOrdinal>(i)) << terms[i];
    EXPECT_EQ(d.get(bytes_of(terms[i])).value(), std::optional(info_for(i))) << terms[i];
  }
  // The near misses matter most: "ab" is a prefix of two terms, "abcd" extends one, and "\xC3" is
  // half of a two-byte character that begins a term. A lookup must not take a path that merely
  // exists for a term that ends there.
  for (const char* absent : {"", "ab", "abcd", "c", "\xC3"}) {
    EXPECT_EQ(d.term_ord(bytes_of(absent)).value(), std::nullopt) << absent;
    EXPECT_EQ(d.get(bytes_of(absent)).value(), std::nullopt) << absent;
  }
}

TEST(TermDictionary, RangesAndAutomata) {
  const TermDictionary d = open_ok(build({"apple", "apricot", "banana", "cherry"}));
  {
    // The lower bound is inclusive and need not be a term itself; the upper one is exclusive.
    // "apple" sorts before "apr", and "cherry" is the bound, so both drop out.
    auto s = d.range().ge(bytes_of("apr")).lt(bytes_of("cherry")).into_stream();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(drain(*s), (std::vector<std::string>{"apricot", "banana"}));
  }
  {
    // Terms starting with "ap".
    struct Prefix final : fst::Automaton {
      // State 1 is the start, 2 means "a" was read, 3 means "ap" was read, and 0 is a dead end.
      // "apple" goes 1, 2, 3 and stays at 3, while "banana" goes from 1 to 0 on its first byte.
      State start() const override { return 1; }
      State accept(State s, std::uint8_t b) const override {
        if (s == 0) return 0;
        if (s >= 3) return 3;
        // States 1 and 2 index the byte expected next: 'a' at 0, then 'p' at 1. The two tests
        // above keep the other states away from this index.
        return b == "ap"[s - 1] ? s + 1 : 0;
      }
      bool is_match(State s) const override { return s == 3; }
      // State 0 has no way back, so reporting it here tells the search that no longer key on this
      // path can match.
      bool can_match(State s) const override { return s != 0; }
    };
    auto s = d.search(std::make_shared<Prefix>());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(drain(*s), (std::vector<std::string>{"apple", "apricot"}));
  }
}

TEST(TermDictionary, BuilderErrors) {
  common::VecWriter out;
  auto b = TermDictionaryBuilder::create(out);
  ASSERT_TRUE(b.has_value());
  ASSERT_TRUE(b->insert_key(bytes_of("b")).has_value());
  ASSERT_TRUE(b->insert_value(info_for(0)).has_value());
  // A refused key leaves the builder usable. The next refusal still names "b" as the previous key,
  // and the dictionary can be finished afterwards.
  auto dup = b->insert_key(bytes_of("b"));
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().kind(), IoErrorKind::Other);
  EXPECT_EQ(dup.error().message(), "Error inserting duplicate key: b.");
  auto smaller = b->insert_key(bytes_of("a"));
  ASSERT_FALSE(smaller.has_value());
  EXPECT_EQ(smaller.error().message(),
            "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\ninserted in lexicographic order.");
  // The refused keys used up no ordinal: c gets 1.
  ASSERT_TRUE(b->insert_key(bytes_of("c")).has_value());
  // A second value for the same key is refused.
  ASSERT_TRUE(b->insert_value(info_for(1)).has_value());
  EXPECT_FALSE(b->insert_value(info_for(2)).has_value());
  ASSERT_TRUE(b->finish().has_value());
  const TermDictionary d = open_ok(out.take());
  EXPECT_EQ(d.term_ord(bytes_of("c")).value(), std::optional<TermOrdinal>(1));

  // A failure of the sink under the transducer builder is kind Other too, with the
  // sink's text.
  struct RefusingWriter final : common::Write {
    IoResult<std::size_t> write(std::span<const std::uint8_t>) override {
      return std::unexpected(IoError(IoErrorKind::PermissionDenied, "refused"));
    }
    IoResult<void> flush() override { return {}; }
  } refusing;
  // Creating the builder already writes to the sink, so the failure shows up here, before any key
  // is inserted.
  auto refused = TermDictionaryBuilder::create(refusing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), IoErrorKind::Other);
  EXPECT_EQ(refused.error().message(), "refused");

  // A key without its value cannot be finished.
  common::VecWriter out2;
  auto b2 = TermDictionaryBuilder::create(out2);
  ASSERT_TRUE(b2->insert_key(bytes_of("x")).has_value());
  EXPECT_FALSE(b2->finish().has_value());
}

TEST(TermDictionary, OpenRefusesCorruptBodies) {
  const Bytes good = build({"one", "two"});
  // Encodes eight bytes, lowest first, the way the store length is written at the end of the body.
  auto u64 = [](std::uint64_t v) {
    Bytes b;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
  };
  struct Case {
    std::string name;
    Bytes bytes;
    std::string comment_prefix;
  };
  Bytes version3 = good;
  // The first byte is the low byte of the transducer's format version, as the expected message
  // shows with "got: 3".
  version3[0] = 3;
  Bytes store_too_long = good;
  // The last byte is the highest one of the little-endian store length, so 0x7F makes that length
  // at least 0x7F shifted left by 56 bits, far more than the body holds.
  store_too_long.back() = 0x7F;
  Bytes short_fst = u64(0);  // no transducer at all, an empty "store" of 0 bytes
  // The transducer of a one-term dictionary with the store of a two-term one.
  auto store_len = [](const Bytes& b) {
    // Decodes the store length from the last eight bytes, the reverse of u64 above.
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{b[b.size() - 8 + i]} << (8 * i);
    return static_cast<std::size_t>(v);
  };
  const Bytes one = build({"one"});
  // A body is the transducer, the store and the eight-byte store length, so dropping the length
  // and the store from the end leaves only the transducer.
  Bytes counts_differ(one.begin(), one.end() - 8 - static_cast<std::ptrdiff_t>(store_len(one)));
  // Appends the other dictionary's store together with its own length. Both parts are then well
  // formed, and only the comparison of their counts, 1 key against 2 term infos, can refuse the
  // result.
  counts_differ.insert(counts_differ.end(), good.end() - 8 - static_cast<std::ptrdiff_t>(store_len(good)), good.end());
  const std::vector<Case> cases = {
      {"7 bytes", Bytes(7, 0), "Term dictionary of 7 bytes"},
      {"store longer than the body", store_too_long, "Term dictionary of"},
      {"no transducer", short_fst, "Fst data is corrupted: Fst(Format"},
      {"version 3", version3, "Fst data is corrupted: Fst(Version { expected: 2, got: 3 })"},
      {"key and term counts differ", counts_differ, "Term dictionary with 1 keys but 2 term infos"},
  };
  for (const auto& c : cases) {
    auto d = TermDictionary::open(directory::FileSlice(c.bytes));
    ASSERT_FALSE(d.has_value()) << c.name;
    ASSERT_EQ(d.error().kind(), TesseraError::Kind::DataCorruption) << c.name << ": " << d.error().message();
    EXPECT_TRUE(d.error().data_corruption()->comment.starts_with(c.comment_prefix))
        << c.name << ": " << d.error().data_corruption()->comment;
    // The dictionary was opened from a bare slice of bytes, so the error carries no file path.
    EXPECT_FALSE(d.error().data_corruption()->filepath.has_value());
  }
}

// The position of a stream in this vector is the segment number that the merger reports in its
// pairs.
std::vector<TermStreamer> streams_of(const std::vector<TermDictionary>& dicts) {
  std::vector<TermStreamer> out;
  for (const auto& d : dicts) out.push_back(*d.stream());
  return out;
}

TEST(TermMerger, SharedTermsOnceInSegmentOrder) {
  // Ordinals are chosen so that the union's output order differs from the
  // segment order for "kiwi".
  const std::vector<TermDictionary> dicts = {
      open_ok(build({"apple", "fig", "kiwi"})),  // kiwi: 2
      open_ok(build({"kiwi", "pear"})),          // kiwi: 0
      open_ok(build({})),
      open_ok(build({"banana", "kiwi"})),        // kiwi: 1
  };
  auto m = TermMerger::create(streams_of(dicts));
  ASSERT_TRUE(m.has_value());
  // The empty third dictionary still counts as a segment; otherwise the last one would be reported
  // as 2 and not 3.
  EXPECT_EQ(m->num_segments(), 4u);
  using Row = std::pair<std::string, std::vector<SegmentTermOrdinal>>;
  std::vector<Row> rows;
  for (;;) {
    auto more = m->advance();
    ASSERT_TRUE(more.has_value());
    if (!*more) break;
    // The pairs are copied into the row so that they outlast the next advance.
    rows.emplace_back(text_of(m->key()), std::vector<SegmentTermOrdinal>(m->current_pairs().begin(), m->current_pairs().end()));
  }
  // Each pair is a segment and the term's ordinal in it. "kiwi" is third in segment 0, first in
  // segment 1 and second in segment 3, hence {0, 2}, {1, 0}, {3, 1}, sorted by segment and not by
  // ordinal.
  const std::vector<Row> expected = {
      {"apple", {{0, 0}}},
      {"banana", {{3, 0}}},
      {"fig", {{0, 1}}},
      {"kiwi", {{0, 2}, {1, 0}, {3, 1}}},
      {"pear", {{1, 1}}},
  };
  EXPECT_EQ(rows, expected);
  // A pair leads back to its record through the dictionary of its segment; ordinal 0 of segment 1
  // is "kiwi".
  EXPECT_EQ(m->dictionary(1).term_info_from_ord(0).value(), info_for(0));
}

// No streams at all and streams without terms are both valid input: the merger is created and its
// first advance returns false, not an error.
TEST(TermMerger, NothingToMerge) {
  auto none = TermMerger::create({});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->advance().value());
  auto empties = TermMerger::create(streams_of({open_ok(build({})), open_ok(build({}))}));
  ASSERT_TRUE(empties.has_value());
  EXPECT_FALSE(empties->advance().value());
}

TEST(TermMerger, RandomSegmentsAgainstAMap) {
  std::mt19937 rng(5);
  std::map<std::string, std::vector<SegmentTermOrdinal>> expected;
  std::vector<TermDictionary> dicts;
  for (std::size_t seg = 0; seg < 5; ++seg) {
    std::map<std::string, int> terms;
    while (terms.size() < 2000) terms[std::to_string(rng() % 20000)] = 0;
    std::vector<std::string> sorted;
    for (const auto& [t, _] : terms) {
      // The size before the push is the ordinal the term is about to get. Segments are visited in
      // ascending order, so each expected list is already in the order the merger must produce.
      // The map also iterates in byte order, with "10" before "2", which is the order the builder
      // needs.
      expected[t].push_back({seg, sorted.size()});
      sorted.push_back(t);
    }
    dicts.push_back(open_ok(build(sorted)));
  }
  auto m = TermMerger::create(streams_of(dicts));
  ASSERT_TRUE(m.has_value());
  auto it = expected.begin();
  while (m->advance().value()) {
    // Guards the dereferences below in case the merger yields more terms than expected.
    ASSERT_NE(it, expected.end());
    ASSERT_EQ(text_of(m->key()), it->first);
    ASSERT_EQ(std::vector<SegmentTermOrdinal>(m->current_pairs().begin(), m->current_pairs().end()), it->second);
    ++it;
  }
  // Catches a merger that stops early, which the loop alone would not notice.
  EXPECT_EQ(it, expected.end());
}

}  // namespace
}  // namespace tessera::termdict
