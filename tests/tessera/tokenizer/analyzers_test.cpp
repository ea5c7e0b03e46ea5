/*
 * Runs the registered analysers and hand-built chains over short literal texts and checks the
 * exact tokens that come out. Most tests look an analyser up by name, open a stream on a text and
 * drain it into plain values, which are then compared with a written-out list. The later tests
 * turn to the stream interface itself, to restarting a reused stream, and to the registry, whose
 * copies share registrations while the analysers it hands out stand apart. Threads share a single
 * analyser in one test, each making its own streams.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tessera/tokenizer/analyzer.h"
#include "tessera/tokenizer/empty_tokenizer.h"
#include "tessera/tokenizer/lower_case_filter.h"
#include "tessera/tokenizer/raw_tokenizer.h"
#include "tessera/tokenizer/tokenizer_manager.h"
#include "tessera/tokenizer/whitespace_tokenizer.h"

namespace tessera::tokenizer {
namespace {

// The part of a token that the tests compare. `from` and `to` are a half-open byte range, so
// "hello" at the start of a text has 0 and 5. The position length is left out because collect()
// checks it on each token.
struct Tok {
  std::string text;
  std::uint64_t from, to, position;
  friend bool operator==(const Tok&, const Tok&) = default;
  // Lets a failed comparison print tokens readably, for example "hello"(0-5, p0).
  friend std::ostream& operator<<(std::ostream& os, const Tok& t) {
    return os << '"' << t.text << "\"(" << t.from << "-" << t.to << ", p" << t.position << ")";
  }
};

// Copies each token's fields out before the next advance(), so the result doesn't depend on the
// stream afterwards. The stream is left exhausted; a caller that wants the tokens again needs a
// new or restarted one.
std::vector<Tok> collect(TokenStream& stream) {
  std::vector<Tok> out;
  while (stream.advance()) {
    const Token& t = stream.token();
    EXPECT_EQ(t.position_length, 1u);
    out.push_back({t.text, t.offset_from, t.offset_to, t.position});
  }
  EXPECT_FALSE(stream.advance()) << "an exhausted stream stays exhausted";
  return out;
}

std::vector<Tok> analyze(std::string_view name, std::string_view text) {
  auto analyzer = TokenizerManager::with_default_analyzers().get(name);
  EXPECT_TRUE(analyzer.has_value()) << name;
  // EXPECT_TRUE records the failure but carries on, so this return keeps an empty optional from
  // being dereferenced below.
  if (!analyzer) return {};
  auto stream = analyzer->token_stream(text);
  return collect(*stream);
}

std::vector<std::string> texts(std::string_view name, std::string_view text) {
  std::vector<std::string> out;
  for (auto& t : analyze(name, text)) out.push_back(t.text);
  return out;
}

TEST(DefaultAnalyzer, SplitsOnEverythingButAlphanumericsAndLowers) {
  // The underscore separates too: "World" covers bytes 7 to 12 and "42" bytes 13 to 15. Positions
  // count tokens, not the separators between them.
  EXPECT_EQ(analyze("default", "Hello, World_42 foo"),
            (std::vector<Tok>{{"hello", 0, 5, 0}, {"world", 7, 12, 1}, {"42", 13, 15, 2}, {"foo", 16, 19, 3}}));
}

TEST(DefaultAnalyzer, Table) {
  // 13 characters of 3 bytes make 39 bytes, the longest length kept; the case that adds a
  // fourteenth reaches 42 and expects no token.
  const std::string cjk13 = [] {
    std::string s;
    for (int i = 0; i < 13; ++i) s += "\xE4\xB8\xAD";  // 中
    return s;
  }();
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {}},
      {" ,;_-- \t\n", {}},
      {std::string(39, 'a'), {std::string(39, 'a')}},
      {std::string(40, 'a'), {}},
      {"x " + std::string(41, 'B') + " y", {"x", "y"}},
      // 20 two-byte characters: 40 bytes, dropped though only 20 characters long.
      {[] { std::string s; for (int i = 0; i < 20; ++i) s += "\xC3\xA9"; return s; }(), {}},
      {cjk13, {cjk13}},
      {cjk13 + "\xE4\xB8\xAD", {}},
      {"\xE4\xB8\xAD\xE6\x96\x87 abc", {"\xE4\xB8\xAD\xE6\x96\x87", "abc"}},
      // Greek and Cyrillic capitals; a capital sigma at the end stays the non-final σ.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"}},
      {"\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90", {"\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"}},
      // U+0130 becomes U+0069 U+0307.
      {"\xC4\xB0", {"i\xCC\x87"}},
      {"Caf\xC3\x89 na\xC3\xAFve", {"caf\xC3\xA9", "na\xC3\xAFve"}},
      // Nl (Roman numeral), No (superscript two) and Nd outside ASCII (Arabic-Indic) are alphanumeric.
      {"\xE2\x85\xA2+\xC2\xB2+\xD9\xA3", {"\xE2\x85\xB2", "\xC2\xB2", "\xD9\xA3"}},
      // Non-ASCII punctuation and spaces separate.
      {"a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\x94" "d", {"a", "b", "c", "d"}},
      // Malformed bytes separate and never reach a token.
      {"ab\xFF" "cd\xC3", {"ab", "cd"}},
      // Outside the Basic Multilingual Plane: a Deseret capital letter is lowered.
      {"\xF0\x90\x90\x80x", {"\xF0\x90\x90\xA8x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts("default", c.text), c.expected) << c.text;
}

TEST(DefaultAnalyzer, OffsetsAreBytesOfTheOriginalText) {
  // The first word is 2 + 1 + 2 = 5 bytes long, the space is byte 5, and the two-byte Cyrillic
  // letter fills 6 to 8.
  EXPECT_EQ(analyze("default", "\xC3\x89t\xC3\xA9 \xD0\x94"),
            (std::vector<Tok>{{"\xC3\xA9t\xC3\xA9", 0, 5, 0}, {"\xD0\xB4", 6, 8, 1}}));
}

TEST(EnStemAnalyzer, StemsByPorter2) {
  EXPECT_EQ(texts("en_stem", "Running skies, generously"), (std::vector<std::string>{"run", "sky", "generous"}));
  // The 40-byte run is dropped here as well, so only the stemmed second word remains.
  EXPECT_EQ(texts("en_stem", std::string(40, 'a') + " cats"), (std::vector<std::string>{"cat"}));
}

// One analyser shared by threads that each make their own streams (the index writer's
// workers share analysers): every stream stems on its own.
TEST(EnStemAnalyzer, OneAnalyzerStreamsOnManyThreadsAtOnce) {
  const auto analyzer = *TokenizerManager::with_default_analyzers().get("en_stem");
  const std::vector<std::string> expected = {"run", "sky", "generous", "connect", "happili"};
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        auto stream = analyzer.token_stream("Running skies generously connections happily");
        std::vector<std::string> got;
        while (stream->advance()) got.push_back(stream->token().text);
        if (got != expected) ++wrong;
      }
    });
  }
  // The threads hold references to the analyser, the expected list and the counter, so they must
  // all finish before the count is read and those locals go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The no-break space, the ideographic space and the vertical tab all stay inside a token, although
// C's isspace counts the last as white space.
TEST(WhitespaceAnalyzer, SplitsOnlyOnAsciiWhitespace) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"Foo\tBar", {"Foo", "Bar"}},
      {" Foo \r\n\f Bar. ", {"Foo", "Bar."}},
      {"Foo\xC2\xA0" "Bar", {"Foo\xC2\xA0" "Bar"}},
      {"Foo\xE3\x80\x80" "Bar", {"Foo\xE3\x80\x80" "Bar"}},
      {"Foo\vBar", {"Foo\vBar"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts("whitespace", c.text), c.expected) << c.text;
  EXPECT_EQ(analyze("whitespace", "Foo\tBar"), (std::vector<Tok>{{"Foo", 0, 3, 0}, {"Bar", 4, 7, 1}}));
}

TEST(RawAnalyzer, OneTokenHoldingTheWholeText) {
  EXPECT_EQ(analyze("raw", "A b, C"), (std::vector<Tok>{{"A b, C", 0, 6, 0}}));
  // Empty text still gives one token, with empty text and the range 0 to 0, where the default and
  // whitespace analysers give none.
  EXPECT_EQ(analyze("raw", ""), (std::vector<Tok>{{"", 0, 0, 0}}));
  // The tokenizer is a temporary that is gone after this statement, so the stream has to work
  // without it.
  auto raw = RawTokenizer().token_stream("x");
  int calls = 0;
  raw->process([&](const Token& t) {
    ++calls;
    EXPECT_EQ(t.text, "x");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(raw->advance());
}

TEST(EmptyTokenizer, YieldsNothingAndAFreshToken) {
  auto stream = EmptyTokenizer().token_stream("some words");
  EXPECT_FALSE(stream->advance());
  EXPECT_EQ(stream->token(), Token::fresh());
  EXPECT_EQ(stream->next(), nullptr);
}

TEST(TokenStream, FreshTokenAndNextAndProcess) {
  const Token fresh = Token::fresh();
  // Adding one to this value wraps to 0, the position that first tokens have throughout these
  // tests.
  EXPECT_EQ(fresh.position, UINT64_MAX);
  EXPECT_GE(fresh.text.capacity(), 200u);
  EXPECT_EQ(fresh.position_length, 1u);

  auto analyzer = *TokenizerManager::with_default_analyzers().get("default");
  auto stream = analyzer.token_stream("one two three");
  const Token* first = stream->next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text, "one");
  std::vector<std::string> rest;
  // process() carries on from where next() stopped, so "one" isn't delivered a second time.
  stream->process([&](const Token& t) { rest.push_back(t.text); });
  EXPECT_EQ(rest, (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(stream->next(), nullptr);
}

TEST(TokenStream, FiltersRewriteThroughTokenMut) {
  std::vector<std::unique_ptr<TokenFilter>> filters;
  filters.push_back(std::make_unique<LowerCaseFilter>());
  Analyzer analyzer(std::make_unique<WhitespaceTokenizer>(), std::move(filters));
  auto stream = analyzer.token_stream("ABC D\xC3\x89");
  ASSERT_TRUE(stream->advance());
  // The edit touches the current token only: the second token comes out without the "!".
  stream->token_mut().text += "!";
  EXPECT_EQ(stream->token().text, "abc!");
  ASSERT_TRUE(stream->advance());
  EXPECT_EQ(stream->token().text, "d\xC3\xA9");
}

TEST(Analyzer, ReusedStreamRestartsForEveryText) {
  for (std::string name : {"raw", "default", "en_stem", "whitespace"}) {
    auto analyzer = *TokenizerManager::with_default_analyzers().get(name);
    // The order matters: the empty text follows one with two words, so tokens left over from the
    // earlier text would show up.
    for (std::string text : {"Hello World", "", "\xCE\xA3\xCE\xA3 Cats running", "x"}) {
      auto fresh = analyzer.token_stream(text);
      auto expected = collect(*fresh);
      EXPECT_EQ(collect(analyzer.reuse_token_stream(text)), expected) << name << ": " << text;
    }
  }
  // A stream that has not been exhausted restarts as well.
  auto analyzer = *TokenizerManager::with_default_analyzers().get("default");
  // Takes one of three tokens and leaves the rest. The next text must then start again at offset 0
  // and position 0, with no "b" or "c" before it.
  ASSERT_TRUE(analyzer.reuse_token_stream("a b c").advance());
  EXPECT_EQ(collect(analyzer.reuse_token_stream("d")), (std::vector<Tok>{{"d", 0, 1, 0}}));
}

TEST(TokenizerManager, GetCopiesAndUnknownNames) {
  auto manager = TokenizerManager::with_default_analyzers();
  EXPECT_FALSE(manager.get("unknown").has_value());
  EXPECT_FALSE(manager.get("Default").has_value());
  auto a = manager.get("default");
  auto b = manager.get("default");
  ASSERT_TRUE(a && b);
  // Different addresses show that each get() returns an analyser with its own tokenizer and
  // filters.
  EXPECT_NE(&a->tokenizer(), &b->tokenizer());
  ASSERT_EQ(a->filters().size(), 2u);
  EXPECT_NE(a->filters()[0].get(), b->filters()[0].get());
  // Copies keep working after the registry is gone.
  manager = TokenizerManager();
  auto stream = a->token_stream("Still Here");
  EXPECT_EQ(collect(*stream).size(), 2u);
}

TEST(TokenizerManager, RegisterIsSeenThroughEveryCopy) {
  auto manager = TokenizerManager::with_default_analyzers();
  TokenizerManager copy = manager;
  auto before = manager.get("default");
  // Registering under a name already in use replaces the entry, and the lookup through `manager`
  // below sees it.
  copy.register_analyzer("default", Analyzer::of(RawTokenizer{}));
  copy.register_analyzer("mine", Analyzer::of(WhitespaceTokenizer{}, LowerCaseFilter{}));

  auto after = manager.get("default");
  ASSERT_TRUE(after);
  EXPECT_EQ(collect(*after->token_stream("A B")), (std::vector<Tok>{{"A B", 0, 3, 0}}));
  ASSERT_TRUE(manager.get("mine"));
  // The analyser from get() is a temporary that lasts until the end of the full expression, so its
  // stream is drained within the same one.
  EXPECT_EQ(collect(*manager.get("mine")->token_stream("X Y")).size(), 2u);
  // An analyser handed out earlier is not affected.
  EXPECT_EQ(collect(*before->token_stream("A B")).size(), 2u);
  // A separate registry is not.
  EXPECT_EQ(collect(*TokenizerManager::with_default_analyzers().get("default")->token_stream("A B")).size(), 2u);
}

}  // namespace
}  // namespace tessera::tokenizer
