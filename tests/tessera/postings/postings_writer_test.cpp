#include "tessera/postings/postings_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>

#include "tessera/log/log.h"
#include "writer_test_support.h"

namespace tessera::postings {
namespace {

using schema::Field;
using schema::RecorderKind;
using schema::Term;
using schema::TermType;
using testing::ListTokenStream;
using testing::RecordedDoc;
using testing::RecordingSink;

std::unique_ptr<PostingsWriter> plain(RecorderKind recorder) {
  return make_postings_writer({schema::PostingsWriterKind::Plain, recorder});
}

std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

RecordingSink replay_all(const PostingsWriter& writer, const IndexingContext& ctx,
                         const DocIdMapping* mapping = nullptr) {
  RecordingSink sink;
  const auto sorted = sorted_term_entries(ctx.term_index);
  EXPECT_TRUE(writer.serialize_into(sorted, mapping, ctx, sink).has_value());
  return sink;
}

TEST(PostingsWriter, TokenLengthLimit) {
  log::ScopedCapture capture(log::Level::Warn);
  IndexingContext ctx(1024);
  auto writer = plain(RecorderKind::TermFrequencyAndPosition);
  Term term = Term::with_header(Field(0), TermType::Str);
  auto stream = ListTokenStream({{std::string(65530, 'a'), 0}, {std::string(65531, 'b'), 1}, {"c", 2}});
  IndexingPosition position;
  ASSERT_TRUE(writer->index_token_stream(0, stream, term, ctx, position).has_value());

  EXPECT_EQ(term.size(), 5u) << "the buffer is back at its prefix";
  EXPECT_EQ(writer->total_num_tokens(), 2u);
  EXPECT_EQ(position, (IndexingPosition{2, 4}));
  ASSERT_EQ(ctx.term_index.len(), 2u);
  EXPECT_EQ(ctx.term_index.entry(0).key.size(), 5u + 65530u);

  const auto lines = capture.appender().lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].target, "tessera::postings::postings_writer");
  EXPECT_EQ(lines[0].message,
            "A token exceeding MAX_TOKEN_LEN (65531>65530) was dropped. Search for MAX_TOKEN_LEN in the "
            "documentation for more information.");

  // "c" keeps the position its stream gave it.
  const RecordingSink sink = replay_all(*writer, ctx);
  ASSERT_EQ(sink.terms.size(), 2u);
  EXPECT_EQ(text_of(sink.terms[1].value), "c");
  EXPECT_EQ(sink.terms[1].docs, (std::vector<RecordedDoc>{{0, 1, {2}}}));
}

TEST(PostingsWriter, PositionsOfLaterValuesContinueAfterAGap) {
  IndexingContext ctx(1024);
  auto writer = plain(RecorderKind::TermFrequencyAndPosition);
  Term term = Term::with_header(Field(0), TermType::Str);
  IndexingPosition position;
  auto first = ListTokenStream::of({"a", "b", "c"});
  ASSERT_TRUE(writer->index_token_stream(0, first, term, ctx, position).has_value());
  EXPECT_EQ(position, (IndexingPosition{3, 4}));
  // A value without tokens moves nothing: later values stay above earlier ones.
  auto empty = ListTokenStream::of({});
  ASSERT_TRUE(writer->index_token_stream(0, empty, term, ctx, position).has_value());
  EXPECT_EQ(position, (IndexingPosition{3, 4}));
  auto dropped = ListTokenStream({{std::string(70000, 'x'), 0}});
  ASSERT_TRUE(writer->index_token_stream(0, dropped, term, ctx, position).has_value());
  EXPECT_EQ(position, (IndexingPosition{3, 4}));
  auto second = ListTokenStream::of({"a", "d"});
  ASSERT_TRUE(writer->index_token_stream(0, second, term, ctx, position).has_value());
  EXPECT_EQ(position, (IndexingPosition{5, 7}));

  const RecordingSink sink = replay_all(*writer, ctx);
  ASSERT_EQ(sink.terms.size(), 4u);
  EXPECT_EQ(text_of(sink.terms[0].value), "a");
  EXPECT_EQ(sink.terms[0].docs, (std::vector<RecordedDoc>{{0, 2, {0, 4}}}));
  EXPECT_EQ(text_of(sink.terms[3].value), "d");
  EXPECT_EQ(sink.terms[3].docs, (std::vector<RecordedDoc>{{0, 1, {5}}}));
}

TEST(PostingsWriter, EveryRecordedValueCountsOneToken) {
  struct Case {
    TermType type;
    RecorderKind recorder;
  };
  for (const Case c : {Case{TermType::U64, RecorderKind::DocIds}, Case{TermType::Bytes, RecorderKind::DocIds},
                       Case{TermType::Str, RecorderKind::TermFrequency}}) {
    IndexingContext ctx(64);
    auto writer = plain(c.recorder);
    Term term = Term::with_header(Field(2), c.type);
    for (std::uint32_t doc = 0; doc < 3; ++doc) {
      term.set_u64(doc % 2);
      ASSERT_TRUE(writer->record_term(doc, 0, term.as_slice(), ctx).has_value());
    }
    EXPECT_EQ(writer->total_num_tokens(), 3u) << static_cast<char>(c.type);
    EXPECT_EQ(ctx.term_index.len(), 2u);
  }
}

TEST(PostingsWriter, RecordTermReturnsTheInsertionId) {
  IndexingContext ctx(64);
  auto writer = plain(RecorderKind::DocIds);
  const Term a = schema::term_from_field_text(Field(1), "a");
  const Term b = schema::term_from_field_text(Field(1), "b");
  EXPECT_EQ(*writer->record_term(0, 0, b.as_slice(), ctx), 0u);
  EXPECT_EQ(*writer->record_term(0, 0, a.as_slice(), ctx), 1u);
  EXPECT_EQ(*writer->record_term(1, 0, b.as_slice(), ctx), 0u);
}

TEST(PostingsWriter, ATermLongerThanTheTableAllowsIsRefused) {
  IndexingContext ctx(64);
  auto writer = plain(RecorderKind::DocIds);
  const Term ok = schema::term_from_field_bytes(Field(0), std::vector<std::uint8_t>(65530, 1));
  const Term too_long = schema::term_from_field_bytes(Field(0), std::vector<std::uint8_t>(65531, 1));
  ASSERT_TRUE(writer->record_term(0, 0, ok.as_slice(), ctx).has_value());
  const auto refused = writer->record_term(0, 0, too_long.as_slice(), ctx);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), TesseraError::Kind::InvalidArgument);
  EXPECT_EQ(writer->total_num_tokens(), 1u);
  EXPECT_EQ(ctx.term_index.len(), 1u);
}

TEST(PostingsWriter, ReplaysSortedTermsWithoutTheirHeader) {
  IndexingContext ctx(64);
  auto writer = plain(RecorderKind::TermFrequency);
  Term term = Term::with_header(Field(0), TermType::Str);
  for (std::uint32_t doc = 0; doc < 3; ++doc) {
    IndexingPosition position;
    auto stream = ListTokenStream::of({"pear", "apple", doc == 1 ? "apple" : "fig"});
    ASSERT_TRUE(writer->index_token_stream(doc, stream, term, ctx, position).has_value());
  }
  const RecordingSink sink = replay_all(*writer, ctx);
  ASSERT_EQ(sink.terms.size(), 3u);
  EXPECT_EQ(text_of(sink.terms[0].value), "apple");
  EXPECT_EQ(sink.terms[0].doc_freq, 3u);
  EXPECT_EQ(sink.terms[0].docs, (std::vector<RecordedDoc>{{0, 1, {}}, {1, 2, {}}, {2, 1, {}}}));
  EXPECT_EQ(text_of(sink.terms[1].value), "fig");
  EXPECT_EQ(sink.terms[1].doc_freq, 2u);
  EXPECT_EQ(text_of(sink.terms[2].value), "pear");
  for (const auto& t : sink.terms) EXPECT_TRUE(t.closed);
}

// Records `keys` in a shuffled order; the sorted entries must give them in the
// set's (unsigned byte) order.
void expect_sorted_like_a_set(const std::set<std::vector<std::uint8_t>>& keys, std::mt19937_64& rng) {
  std::vector<std::vector<std::uint8_t>> arrival(keys.begin(), keys.end());
  std::shuffle(arrival.begin(), arrival.end(), rng);
  IndexingContext ctx(16);
  auto writer = plain(RecorderKind::DocIds);
  for (const auto& key : arrival) ASSERT_TRUE(writer->record_term(0, 0, key, ctx).has_value());

  std::vector<std::vector<std::uint8_t>> sorted;
  for (const TermHashMapEntry& e : sorted_term_entries(ctx.term_index)) sorted.emplace_back(e.key.begin(), e.key.end());
  EXPECT_EQ(sorted, std::vector<std::vector<std::uint8_t>>(keys.begin(), keys.end()));
}

// Keys that differ only past their first 16 bytes, proper prefixes of one
// another, zero bytes against a shorter key's end, and bytes above 0x7f: the
// sorted entries follow the unsigned bytes of the whole key.
TEST(PostingsWriter, SortedTermEntriesFollowTheKeyBytes) {
  std::mt19937_64 rng(5);
  constexpr std::uint8_t kBytes[] = {0x00, 0x01, 'a', 0x7f, 0x80, 0xff};
  auto random_bytes = [&](std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::uint8_t& b : out) b = kBytes[rng() % std::size(kBytes)];
    return out;
  };
  std::vector<std::vector<std::uint8_t>> stems;
  for (int i = 0; i < 12; ++i) stems.push_back(random_bytes(rng() % 24));
  std::set<std::vector<std::uint8_t>> keys;
  while (keys.size() < 3000) {
    std::vector<std::uint8_t> key = {0, 0, 0, static_cast<std::uint8_t>(rng() % 3), 's'};
    const auto& stem = stems[rng() % stems.size()];
    key.insert(key.end(), stem.begin(), stem.begin() + static_cast<std::ptrdiff_t>(rng() % (stem.size() + 1)));
    const auto tail = random_bytes(rng() % 4);
    key.insert(key.end(), tail.begin(), tail.end());
    keys.insert(std::move(key));
  }
  expect_sorted_like_a_set(keys, rng);
}

// Paths of a file index: hundreds of keys behind one long shared prefix, so
// that the sort goes many bytes deep in groups of every size, with keys that
// end exactly where a group's cached bytes end and keys that are prefixes of
// hundreds of others.
TEST(PostingsWriter, SortedTermEntriesOfKeysWithLongSharedPrefixes) {
  std::mt19937_64 rng(9);
  const std::string root =
      std::string("\0\0\0\1b", 5) + "/usr/share/doc/a-package-with-a-rather-long-name/examples/";
  std::set<std::vector<std::uint8_t>> keys;
  auto add = [&](const std::string& path) { keys.insert(std::vector<std::uint8_t>(path.begin(), path.end())); };
  for (std::size_t cut = 1; cut <= root.size(); ++cut) add(root.substr(0, cut));
  while (keys.size() < 2000) {
    std::string path = root;
    const int parts = 1 + static_cast<int>(rng() % 4);
    for (int p = 0; p < parts; ++p) {
      path += "dir" + std::to_string(rng() % (p == 0 ? 200 : 5));
      if (p + 1 < parts) path += '/';
    }
    add(path);
    add(path + std::string(8 - path.size() % 8, 'x'));
  }
  expect_sorted_like_a_set(keys, rng);
}

// More terms than fit one huge page of sorted entries, so that the sort keys
// and entries share a mapped buffer: every entry keeps its own term's
// postings (term i is the only term of document i) after the keys have
// turned into entries in place.
TEST(PostingsWriter, SortedTermEntriesOfManyTermsKeepTheirPostings) {
  std::mt19937_64 rng(13);
  std::set<std::string> texts;
  while (texts.size() < 70'000) texts.insert("/usr/lib/" + std::to_string(rng() % 1'000'000) + "/f" + std::to_string(rng() % 50));
  std::vector<std::pair<std::string, std::uint32_t>> arrival;
  for (const std::string& text : texts) arrival.emplace_back(text, static_cast<std::uint32_t>(arrival.size()));
  std::shuffle(arrival.begin(), arrival.end(), rng);
  IndexingContext ctx(16);
  auto writer = plain(RecorderKind::DocIds);
  for (const auto& [text, doc] : arrival) {
    const Term t = schema::term_from_field_text(Field(0), text);
    ASSERT_TRUE(writer->record_term(doc, 0, t.as_slice(), ctx).has_value());
  }
  RecordingSink sink;
  ASSERT_TRUE(writer->serialize_into(sorted_term_entries(ctx.term_index), nullptr, ctx, sink).has_value());
  ASSERT_EQ(sink.terms.size(), texts.size());
  std::uint32_t doc = 0;
  for (const std::string& text : texts) {
    const auto& term = sink.terms[doc];
    ASSERT_EQ(text_of(term.value), text);
    ASSERT_EQ(term.docs, (std::vector<RecordedDoc>{{doc, 0, {}}}));
    ++doc;
  }
}

TEST(PostingsWriter, ASinkErrorEndsTheWalk) {
  IndexingContext ctx(64);
  auto writer = plain(RecorderKind::DocIds);
  for (const char* text : {"a", "b", "c"}) {
    const Term t = schema::term_from_field_text(Field(0), text);
    ASSERT_TRUE(writer->record_term(0, 0, t.as_slice(), ctx).has_value());
  }
  RecordingSink sink;
  sink.fail_at_term = 1;
  const auto r = writer->serialize_into(sorted_term_entries(ctx.term_index), nullptr, ctx, sink);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "sink refused");
  EXPECT_EQ(sink.terms.size(), 1u);
}

TEST(PostingsWriter, WriterChoiceFollowsTheFieldEntry) {
  schema::TextOptions with_positions;
  with_positions.indexing = schema::TextFieldIndexing{schema::IndexRecordOption::Position, true, "default"};
  const auto entry = schema::FieldEntry::new_unchecked("body", schema::FieldType::text(with_positions));
  auto writer = postings_writer_from_field_entry(entry);
  IndexingContext ctx(64);
  Term term = Term::with_header(Field(0), TermType::Str);
  IndexingPosition position;
  auto stream = ListTokenStream::of({"x", "x"});
  ASSERT_TRUE(writer->index_token_stream(4, stream, term, ctx, position).has_value());
  const RecordingSink sink = replay_all(*writer, ctx);
  ASSERT_EQ(sink.terms.size(), 1u);
  EXPECT_EQ(sink.terms[0].docs, (std::vector<RecordedDoc>{{4, 2, {0, 1}}}));
}

// Compares a replay, as it comes, with the occurrences expected of each term:
// (doc, position) pairs in doc order, positions increasing.
class CheckingSink final : public PostingsSink {
 public:
  struct Expected {
    std::string term;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> occurrences;
  };
  explicit CheckingSink(std::vector<Expected> expected) : expected_(std::move(expected)) {}

  IoResult<void> new_term(std::span<const std::uint8_t> value, std::uint32_t doc_freq) override {
    EXPECT_LT(term_, expected_.size());
    const Expected& e = expected_[term_];
    EXPECT_EQ(std::string(value.begin(), value.end()), e.term);
    std::uint32_t docs = 0;
    for (std::size_t i = 0; i < e.occurrences.size(); ++i)
      docs += i == 0 || e.occurrences[i].first != e.occurrences[i - 1].first;
    EXPECT_EQ(doc_freq, docs) << e.term;
    next_ = 0;
    return {};
  }
  void write_doc(std::uint32_t doc, std::uint32_t tf, std::span<const std::uint32_t> deltas) override {
    const auto& occ = expected_[term_].occurrences;
    ASSERT_EQ(tf, deltas.size());
    std::uint32_t position = 0;
    for (std::uint32_t delta : deltas) {
      position += delta;
      ASSERT_LT(next_, occ.size()) << expected_[term_].term;
      ASSERT_EQ(doc, occ[next_].first) << expected_[term_].term;
      ASSERT_EQ(position, occ[next_].second) << expected_[term_].term << " doc " << doc;
      ++next_;
    }
  }
  IoResult<void> close_term() override {
    EXPECT_EQ(next_, expected_[term_].occurrences.size()) << expected_[term_].term;
    ++term_;
    return {};
  }
  std::size_t terms_seen() const { return term_; }

 private:
  std::vector<Expected> expected_;
  std::size_t term_ = 0;
  std::size_t next_ = 0;
};

// Two million tokens from a Zipf vocabulary into one writer, replayed and
// compared with what was fed in.
TEST(PostingsWriterStress, TwoMillionZipfTokensReplayExactly) {
  constexpr std::size_t kVocabulary = 50'000;
  constexpr std::size_t kTokens = 2'000'000;
  constexpr std::size_t kTokensPerDoc = 200;
  std::mt19937_64 rng(7);
  // Zipf(1) over the vocabulary by inverse transform of the harmonic sums.
  std::vector<double> cumulative(kVocabulary);
  double sum = 0;
  for (std::size_t i = 0; i < kVocabulary; ++i) cumulative[i] = (sum += 1.0 / static_cast<double>(i + 1));
  std::uniform_real_distribution<double> uniform(0.0, sum);
  std::vector<std::string> words(kVocabulary);
  for (std::size_t i = 0; i < kVocabulary; ++i) words[i] = "w" + std::to_string(i * 2654435761u % 1000003);

  IndexingContext ctx(1 << 12);
  auto writer = plain(RecorderKind::TermFrequencyAndPosition);
  Term term = Term::with_header(Field(3), TermType::Str);
  std::vector<std::uint32_t> fed;  // word id of every token, doc after doc
  fed.reserve(kTokens);
  std::vector<ListTokenStream::Item> items;
  for (std::uint32_t doc = 0; doc * kTokensPerDoc < kTokens; ++doc) {
    items.clear();
    for (std::size_t p = 0; p < kTokensPerDoc; ++p) {
      const std::size_t w = std::min<std::size_t>(
          std::lower_bound(cumulative.begin(), cumulative.end(), uniform(rng)) - cumulative.begin(), kVocabulary - 1);
      items.push_back({words[w], p});
      fed.push_back(static_cast<std::uint32_t>(w));
    }
    ListTokenStream stream(items);
    IndexingPosition position;
    ASSERT_TRUE(writer->index_token_stream(doc, stream, term, ctx, position).has_value());
  }
  EXPECT_EQ(writer->total_num_tokens(), kTokens);

  // The expected postings: every token's (doc, position), grouped by word in
  // the terms' byte order.
  std::vector<std::uint32_t> by_word(kVocabulary, 0);
  for (std::uint32_t w : fed) ++by_word[w];
  std::vector<std::uint32_t> order;
  for (std::uint32_t w = 0; w < kVocabulary; ++w)
    if (by_word[w] > 0) order.push_back(w);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return words[a] < words[b]; });
  std::vector<std::uint32_t> slot(kVocabulary);
  std::vector<CheckingSink::Expected> expected(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    slot[order[i]] = static_cast<std::uint32_t>(i);
    expected[i].term = words[order[i]];
    expected[i].occurrences.reserve(by_word[order[i]]);
  }
  for (std::size_t t = 0; t < fed.size(); ++t)
    expected[slot[fed[t]]].occurrences.emplace_back(t / kTokensPerDoc, t % kTokensPerDoc);
  ASSERT_EQ(ctx.term_index.len(), expected.size());

  CheckingSink sink(std::move(expected));
  ASSERT_TRUE(writer->serialize_into(sorted_term_entries(ctx.term_index), nullptr, ctx, sink).has_value());
  EXPECT_EQ(sink.terms_seen(), ctx.term_index.len());
}

// Every occurrence fed to a writer: term value (the bytes after the term's
// header) -> doc -> positions.
using ReferencePostings = std::map<std::string, std::map<std::uint32_t, std::vector<std::uint32_t>>>;

// Replays the writer and compares each term with the reference, as recorder
// `kind` keeps it.
void expect_replay_like(const PostingsWriter& writer, const IndexingContext& ctx, RecorderKind kind,
                        const ReferencePostings& reference) {
  ASSERT_EQ(ctx.term_index.len(), reference.size());
  const RecordingSink sink = replay_all(writer, ctx);
  ASSERT_EQ(sink.terms.size(), reference.size());
  std::size_t i = 0;
  for (const auto& [word, postings] : reference) {
    const testing::RecordedTerm& got = sink.terms[i++];
    ASSERT_EQ(text_of(got.value), word);
    EXPECT_EQ(got.doc_freq, kind == RecorderKind::DocIds ? 0u : postings.size()) << word;
    std::vector<RecordedDoc> expected;
    for (const auto& [d, positions] : postings) {
      RecordedDoc r{d, 0, {}};
      if (kind != RecorderKind::DocIds) r.tf = static_cast<std::uint32_t>(positions.size());
      if (kind == RecorderKind::TermFrequencyAndPosition) {
        std::uint32_t previous = 0;
        for (std::uint32_t p : positions) {
          r.deltas.push_back(p - previous);
          previous = p;
        }
      }
      expected.push_back(std::move(r));
    }
    ASSERT_EQ(got.docs, expected) << word << " " << static_cast<int>(kind);
  }
}

// Texts of every length from 0 to 70, first each longer than the one before
// (so that the token's string grows from its inline buffer through several
// capacities) and then back down, after a prefix of the term's header alone
// and after a long one: each term keeps its own bytes and both positions.
TEST(PostingsWriter, KeysOfEveryLengthReplayAfterAShortOrALongPrefix) {
  constexpr std::size_t kLongest = 70;
  for (const std::string& prefix : {std::string(), std::string(40, '/')}) {
    SCOPED_TRACE(prefix.size());
    IndexingContext ctx(64);
    auto writer = plain(RecorderKind::TermFrequencyAndPosition);
    Term term = Term::with_header(Field(2), TermType::Str);
    term.append_text(prefix);
    ReferencePostings reference;
    std::vector<ListTokenStream::Item> items;
    for (std::size_t i = 0; i <= 2 * kLongest + 1; ++i) {
      const std::size_t len = i <= kLongest ? i : 2 * kLongest + 1 - i;
      std::string text(len, static_cast<char>('a' + len % 26));
      if (len > 0) text[len - 1] = static_cast<char>('0' + len % 10);  // so that a copy one byte short shows
      items.push_back({text, i});
      reference[prefix + text][9].push_back(static_cast<std::uint32_t>(i));
    }
    ListTokenStream stream(std::move(items));
    IndexingPosition position;
    ASSERT_TRUE(writer->index_token_stream(9, stream, term, ctx, position).has_value());
    expect_replay_like(*writer, ctx, RecorderKind::TermFrequencyAndPosition, reference);
  }
}

// One writer takes calls of a few tokens each after prefixes of three lengths
// in turn (none, a short one, one too long for inline keys), short and long
// texts mixed: a ring slot that last held another call's token must still get
// this call's prefix, whichever way its key is kept.
TEST(PostingsWriter, CallsWithFewTokensKeepEachCallsPrefix) {
  const std::string prefixes[] = {std::string(), std::string("p/"), std::string(40, '/')};
  const std::string texts[] = {"a", "word", std::string(33, 'l'), "x9", std::string(70, 'm') + "z"};
  IndexingContext ctx(64);
  auto writer = plain(RecorderKind::TermFrequencyAndPosition);
  ReferencePostings reference;
  for (std::uint32_t doc = 0; doc < 60; ++doc) {
    const std::string& prefix = prefixes[doc % 3];
    Term term = Term::with_header(Field(2), TermType::Str);
    term.append_text(prefix);
    std::vector<ListTokenStream::Item> items;
    for (std::uint32_t i = 0; i < 1 + doc % 4; ++i) {
      const std::string& text = texts[(doc + 2 * i) % 5];
      items.push_back({text, i});
      reference[prefix + text][doc].push_back(i);
    }
    ListTokenStream stream(std::move(items));
    IndexingPosition position;
    ASSERT_TRUE(writer->index_token_stream(doc, stream, term, ctx, position).has_value());
  }
  expect_replay_like(*writer, ctx, RecorderKind::TermFrequencyAndPosition, reference);
}

// Random documents through index_token_stream with each recorder, replayed and
// compared with a reference map built alongside. Doc ids and positions jump
// far at times, so that their VInts take one to five bytes; a few words come
// in every document, so that their lists cross many block borders; the table
// starts small, so that it grows while the tokens come.
TEST(PostingsWriter, RandomDocumentsReplayLikeAReferenceMap) {
  for (const RecorderKind kind :
       {RecorderKind::DocIds, RecorderKind::TermFrequency, RecorderKind::TermFrequencyAndPosition}) {
    std::mt19937_64 rng(11);
    std::vector<std::string> words(3000);
    for (std::string& w : words) {
      w.resize(1 + rng() % (rng() % 8 == 0 ? 40 : 9));
      for (char& c : w) c = static_cast<char>('a' + rng() % 26);
    }
    IndexingContext ctx(16);
    auto writer = plain(kind);
    Term term = Term::with_header(Field(1), TermType::Str);
    ReferencePostings reference;
    std::uint32_t doc = 0;
    for (int d = 0; d < 300; ++d) {
      doc += 1 + static_cast<std::uint32_t>(rng() % 4 == 0 ? rng() % 3'000'000 : rng() % 100);
      std::vector<ListTokenStream::Item> items;
      std::uint64_t position = rng() % 3;
      for (std::uint64_t n = 150 + rng() % 200; n > 0; --n) {
        const std::string& w = words[rng() % 4 == 0 ? rng() % 5 : rng() % (1 + rng() % words.size())];
        items.push_back({w, position});
        reference[w][doc].push_back(static_cast<std::uint32_t>(position));
        position += 1 + (rng() % 50 == 0 ? rng() % 70'000'000 : rng() % 3);
      }
      ListTokenStream stream(std::move(items));
      IndexingPosition at;
      ASSERT_TRUE(writer->index_token_stream(doc, stream, term, ctx, at).has_value());
    }
    expect_replay_like(*writer, ctx, kind, reference);
  }
}

}  // namespace
}  // namespace tessera::postings
