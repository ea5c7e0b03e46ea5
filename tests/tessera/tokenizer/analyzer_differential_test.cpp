// The analysers' fast paths (folded filters, tables, ASCII in sixteen-byte windows)
// against the reference chain that asks ICU about every character, on a corpus
// of mixed scripts and damaged UTF-8 drawn from a fixed seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tessera/core/debug_fmt.h"
#include "tessera/core/utf8.h"
#include "tessera/json/utf8.h"
#include "tessera/tokenizer/analyzer.h"
#include "tessera/tokenizer/long_token_filter.h"
#include "tessera/tokenizer/lower_case_filter.h"
#include "tessera/tokenizer/simple_tokenizer.h"
#include "tessera/tokenizer/stemming_filter.h"
#include "tessera/tokenizer/tokenizer_manager.h"
#include "tessera/tokenizer/whitespace_tokenizer.h"
#include "tests/tessera/tokenizer/reference_analyzer.h"

namespace tessera::tokenizer {
namespace {

using testing::kDefaultChain;
using testing::ReferenceChain;

// Strings of 1 to 8 pieces, each from one of the kinds below, joined by
// separators or by nothing. Raw outputs of the engine only, so the corpus is the
// same with every standard library.
class CorpusGenerator {
 public:
  explicit CorpusGenerator(std::uint64_t seed) : rng_(seed) {}

  std::string next() {
    std::string s;
    const std::uint64_t pieces = 1 + below(8);
    for (std::uint64_t p = 0; p < pieces; ++p) {
      if (p > 0 && below(4) != 0) s += pick(kSeparators);
      piece(s);
    }
    return s;
  }

 private:
  static constexpr const char* kSeparators[] = {" ", "_", "-", "/", ".", ", ", "\t", "\xC2\xA0", "\xE3\x80\x80",
                                                "\xE2\x80\x94", "(", "'"};
  static constexpr const char* kNames[] = {"Quarterly_Report", "IMG", "invoice", "README", "Meeting Notes", "DSC",
                                           "backup", "Holiday-Photos", "CamelCaseName", "x", "v2", "a1b2c3"};
  static constexpr const char* kPaths[] = {"/home/user/Documents/", "C:\\Users\\Public\\", "~/src/trovia/",
                                           "./build/rel/", "/var/log/syslog.1", "\\\\server\\share\\"};
  static constexpr const char* kWords[] = {
      "\xC3\x89l\xC3\xA8ve", "caf\xC3\xA9", "Stra\xC3\x9F" "e", "\xC3\x85ngstr\xC3\xB6m", "\xC5\xBB\xC3\xB3\xC5\x82w",
      "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2",
      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xB1\xCE\xB2\xCE\xB3", "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE4\xBB\xB6",
      "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "\xE3\x81\xB2\xE3\x82\x89\xE3\x81\x8C\xE3\x81\xAA",
      "\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A", "\xD9\xA3\xD9\xA4", "\xE2\x85\xA2", "\xC2\xB2",
      "\xC4\xB0stanbul", "\xE1\xBA\x9E", "\xE2\x84\xAA" "elvin", "\xE2\x84\xA6", "\xEF\xBC\xA1\xEF\xBC\xA2",
      "\xF0\x90\x90\x80\xF0\x90\x90\x81", "\xF0\x9D\x90\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
      "e\xCC\x81", "a\xCC\x8A\xCC\x81", "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"};
  // Bytes no well-formed text holds: stray continuation bytes, overlong forms,
  // encoded surrogates, sequences cut short, values past U+10FFFF, bytes that
  // begin nothing.
  static constexpr const char* kDamaged[] = {"\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xED\xA0\x80",
                                             "\xED\xBF\xBF", "\xC3", "\xE4\xB8", "\xF0\x9F\x98", "\xF4\x90\x80\x80",
                                             "\xF5", "\xFF", "\xFE\xFE", "\xF8\x88\x80\x80\x80"};

  std::uint64_t below(std::uint64_t n) { return rng_() % n; }
  template <std::size_t N>
  const char* pick(const char* const (&list)[N]) {
    return list[below(N)];
  }

  // A scalar value from any plane, weighted towards the ones text uses.
  char32_t code_point() {
    static constexpr std::uint32_t kTops[] = {0x80, 0x800, 0x3400, 0x10000, 0x20000, 0x110000};
    for (;;) {
      const auto c = static_cast<char32_t>(below(kTops[below(6)]));
      if (c < 0xD800 || c > 0xDFFF) return c;
    }
  }

  void piece(std::string& s) {
    switch (below(10)) {
      case 0:
      case 1:
        s += pick(kNames);
        break;
      case 2:
        s += pick(kPaths);
        s += pick(kNames);
        break;
      case 3:
      case 4:
        s += pick(kWords);
        break;
      case 5:
        s += std::to_string(rng_() % 100000000);
        break;
      case 6:
        s += "!#$%&*+;<=>?@[]^`{|}~"[below(21)];
        break;
      case 7:
        s += pick(kDamaged);
        break;
      case 8:
        for (std::uint64_t k = 1 + below(6); k > 0; --k) json::append_utf8(s, code_point());
        break;
      case 9: {
        // A run of 36 to 44 bytes, about the length limit, some of whose
        // characters grow when lowered.
        static constexpr const char* kLetters[] = {"a", "Z", "7", "\xC3\xA9", "\xE4\xB8\xAD", "\xCE\xA3", "\xC4\xB0"};
        const std::size_t want = 36 + static_cast<std::size_t>(below(9));
        std::string run;
        while (run.size() < want) run += pick(kLetters);
        s += run;
        break;
      }
    }
  }

  std::mt19937_64 rng_;
};

// 100 000 strings by default; TESSERA_ANALYZER_CORPUS sets another count.
std::size_t corpus_size() {
  const char* n = std::getenv("TESSERA_ANALYZER_CORPUS");
  return n ? static_cast<std::size_t>(std::strtoull(n, nullptr, 10)) : 100000;
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> texts = [] {
    CorpusGenerator gen(0x7E55E7A);
    std::vector<std::string> out(corpus_size());
    for (auto& t : out) t = gen.next();
    return out;
  }();
  return texts;
}

std::vector<Token> reference(const ReferenceChain& chain, std::string_view text) {
  std::vector<Token> out;
  Token token = Token::fresh();
  testing::reference_tokens(chain, text, token, [&](const Token& t) { out.push_back(t); });
  return out;
}

std::vector<Token> by_advance(TokenStream& stream) {
  std::vector<Token> out;
  while (stream.advance()) out.push_back(stream.token());
  return out;
}

std::vector<Token> by_process(TokenStream& stream) {
  std::vector<Token> out;
  stream.process([&](const Token& t) { out.push_back(t); });
  return out;
}

// The tokens of the stream's blocks, each with `prefix` before its text as
// the block hands it over; the offsets stay with the stream, so they read 0.
std::vector<Token> by_block(TokenStream& stream, std::string_view prefix) {
  TokenBlock block;
  block.set_prefix({reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()});
  std::vector<Token> out;
  do {
    stream.fill_block(block);
    for (std::size_t i = 0; i < block.size(); ++i) {
      Token t;
      t.text.assign(reinterpret_cast<const char*>(block.key(i).data()), block.key(i).size());
      t.position = block.position(i);
      t.position_length = block.position_length(i);
      out.push_back(std::move(t));
    }
  } while (block.full());
  return out;
}

// What by_block gives for these tokens.
std::vector<Token> keyed(std::vector<Token> tokens, std::string_view prefix) {
  for (Token& t : tokens) {
    t.text.insert(0, prefix);
    t.offset_from = t.offset_to = 0;
  }
  return tokens;
}

std::string show(const std::vector<Token>& tokens) {
  std::string s;
  for (const auto& t : tokens) s += debug_text(t) + "\n";
  return s;
}

// Each text through the analyser's reused stream (by advance, by process and
// in blocks) and through a new stream of its own gives the reference's tokens
// exactly.
void expect_matches_reference(Analyzer analyzer, const ReferenceChain& chain, std::span<const std::string> texts,
                              std::string_view prefix = "\x00\x00\x00\x01s") {
  int failures = 0;
  for (const std::string& text : texts) {
    const std::vector<Token> expected = reference(chain, text);
    const std::vector<Token> reused_advance = by_advance(analyzer.reuse_token_stream(text));
    const std::vector<Token> reused_process = by_process(analyzer.reuse_token_stream(text));
    const std::vector<Token> reused_block = by_block(analyzer.reuse_token_stream(text), prefix);
    const std::vector<Token> fresh = by_process(*analyzer.token_stream(text));
    if (reused_advance != expected || reused_process != expected || fresh != expected ||
        reused_block != keyed(expected, prefix)) {
      ADD_FAILURE() << "text " << core::quoted(text) << "\nexpected:\n"
                    << show(expected) << "reused stream:\n"
                    << show(reused_advance) << "reused stream, process:\n"
                    << show(reused_process) << "reused stream, blocks:\n"
                    << show(reused_block) << "new stream:\n"
                    << show(fresh);
      if (++failures == 5) return;
    }
  }
}

// The first `count` texts of the corpus.
std::span<const std::string> corpus_head(std::size_t count) {
  return std::span(corpus()).first(std::min(count, corpus().size()));
}

// Runs placed across the edges of the sixteen-byte windows the tokenizer reads
// ASCII in: after 0 to 34 separator bytes, 1 to 50 bytes long, then the end of
// the text or something after it. Each run is ASCII, or turns to characters
// beyond ASCII (letters or not) after its ASCII part, or before it.
std::vector<std::string> runs_across_window_edges() {
  static const std::string kLeads[] = {" ", "-", "\xC2\xA0", "\xFF"};
  static const std::string kRuns[] = {"aB3zZ09q", "HELLO", "x7"};
  static const std::string kTails[] = {"", " ", ".x", "\xC3\x89t\xC3\xA9", "\xE2\x80\x94y", "\xFF" "z", "_"};
  static const std::string kBeyond[] = {"", "\xC3\x89", "\xCE\xA3\xC4\xB0", "\xE4\xB8\xAD"};
  std::vector<std::string> out;
  for (std::size_t lead = 0; lead <= 34; ++lead) {
    for (std::size_t length = 1; length <= 50; ++length) {
      std::string prefix;
      while (prefix.size() < lead) prefix += kLeads[(lead + prefix.size()) % std::size(kLeads)];
      std::string run;
      const std::string& pattern = kRuns[length % std::size(kRuns)];
      while (run.size() < length) run += pattern[run.size() % pattern.size()];
      const std::string& beyond = kBeyond[(lead + length) % std::size(kBeyond)];
      for (const std::string& tail : kTails) {
        out.push_back(prefix + run + tail);
        out.push_back(prefix + run + beyond + tail);
        out.push_back(prefix + beyond + run + tail);
      }
    }
  }
  return out;
}

TEST(AnalyzerDifferential, CorpusHasEveryKindOfText) {
  std::size_t ascii = 0, damaged = 0, astral = 0;
  for (const std::string& text : corpus()) {
    bool all_ascii = true;
    for (std::size_t i = 0; i < text.size();) {
      const core::DecodedChar d = core::decode_utf8(text, i);
      all_ascii &= d.code_point >= 0 && d.code_point < 0x80;
      damaged += d.code_point < 0;
      astral += d.code_point >= 0x10000;
      i += d.length;
    }
    ascii += all_ascii;
  }
  EXPECT_GT(ascii, corpus().size() / 20);
  EXPECT_GT(damaged, corpus().size() / 20);
  EXPECT_GT(astral, corpus().size() / 20);
}

TEST(AnalyzerDifferential, DefaultAnalyzerGivesTheReferenceTokens) {
  expect_matches_reference(*TokenizerManager::with_default_analyzers().get("default"), kDefaultChain, corpus());
}

// On a tenth of the corpus: the default analyser's run covers the same code.
TEST(AnalyzerDifferential, OtherChainsGiveTheReferenceTokens) {
  const std::span<const std::string> tenth = corpus_head(corpus().size() / 10);
  // Each filter folded into the tokenizer's stream, alone or together.
  expect_matches_reference(Analyzer::of(SimpleTokenizer{}), ReferenceChain{true, UINT64_MAX, false}, tenth);
  expect_matches_reference(Analyzer::of(SimpleTokenizer{}, LowerCaseFilter{}), ReferenceChain{true, UINT64_MAX, true}, tenth);
  expect_matches_reference(Analyzer::of(SimpleTokenizer{}, LongTokenFilter(8), LongTokenFilter(20)),
                           ReferenceChain{true, 8, false}, tenth);
  expect_matches_reference(Analyzer::of(WhitespaceTokenizer{}, LongTokenFilter(40), LowerCaseFilter{}),
                           ReferenceChain{false, 40, true}, tenth);
  // Lowering twice is lowering once; the second filter is a stream of its own.
  expect_matches_reference(Analyzer::of(WhitespaceTokenizer{}, LowerCaseFilter{}, LowerCaseFilter{}),
                           ReferenceChain{false, UINT64_MAX, true}, tenth);
}

TEST(AnalyzerDifferential, RunsAcrossWindowEdgesGiveTheReferenceTokens) {
  const std::vector<std::string> texts = runs_across_window_edges();
  expect_matches_reference(*TokenizerManager::with_default_analyzers().get("default"), kDefaultChain, texts);
  expect_matches_reference(Analyzer::of(SimpleTokenizer{}, LowerCaseFilter{}), ReferenceChain{true, UINT64_MAX, true},
                           texts);
  expect_matches_reference(Analyzer::of(SimpleTokenizer{}), ReferenceChain{true, UINT64_MAX, false}, texts);
  expect_matches_reference(Analyzer::of(WhitespaceTokenizer{}, LowerCaseFilter{}),
                           ReferenceChain{false, UINT64_MAX, true}, texts);
}

// The simple tokenizer fills blocks from 64-byte chunks of the text: runs
// placed across a chunk's end (or two), runs longer than a chunk, ASCII runs
// that turn beyond ASCII where a chunk ends, runs cut by a length limit
// around a chunk's size, separators filling whole chunks, and the empty text.
TEST(AnalyzerDifferential, RunsAroundChunkEdgesGiveTheReferenceTokens) {
  static const std::string kTails[] = {"", " end", "\xC3\xA9t\xC3\xA9 x", "\xE2\x80\x94y"};
  std::vector<std::string> texts = {"", " ", std::string(200, ' '), std::string(130, '-') + "Word"};
  for (std::size_t lead = 0; lead <= 70; lead += 3) {
    for (const std::size_t length : std::initializer_list<std::size_t>{1, 2, 15, 16, 17, 31, 48, 63, 64, 65, 100, 128, 129, 140}) {
      std::string run;
      while (run.size() < length) run += "aB3zZ09qX"[run.size() % 9];
      for (const std::string& tail : kTails) {
        texts.push_back(std::string(lead, ' ') + run + tail);
        texts.push_back(std::string(lead, '.') + run + " " + run + tail);
      }
    }
  }
  std::string words;  // several blocks of short words, some beyond ASCII
  for (int i = 0; i < 700; ++i) words += (i % 7 == 0 ? "\xC3\x89" "cole " : "Word") + std::to_string(i) + " ";
  texts.push_back(words);
  expect_matches_reference(*TokenizerManager::with_default_analyzers().get("default"), kDefaultChain, texts);
  expect_matches_reference(Analyzer::of(SimpleTokenizer{}), ReferenceChain{true, UINT64_MAX, false}, texts);
  for (const std::uint64_t limit : std::initializer_list<std::uint64_t>{1, 16, 17, 64, 65, 129}) {
    expect_matches_reference(Analyzer::of(SimpleTokenizer{}, LongTokenFilter(limit), LowerCaseFilter{}),
                             ReferenceChain{true, limit, true}, texts);
  }
}

// Texts of many blocks' worth of tokens: the blocks continue each other's
// positions, and keys behind a prefix longer than the block's fixed-width
// copy of it come out whole. Streams that fill blocks token by token (the
// stemmer's) give what advance() gives.
TEST(AnalyzerDifferential, TextsOfManyBlocksGiveTheSameTokens) {
  std::vector<std::string> texts(3);
  for (std::size_t i = 0; i < 2000; ++i) texts[i % 3] += corpus()[i] + " ";
  // Exactly two full blocks: the last fill finds the stream exhausted.
  std::string two_blocks;
  for (std::size_t i = 0; i < 2 * TokenBlock::CAPACITY; ++i) two_blocks += "x ";
  texts.push_back(two_blocks);
  const std::string long_prefix(40, 'p');
  expect_matches_reference(*TokenizerManager::with_default_analyzers().get("default"), kDefaultChain, texts);
  expect_matches_reference(*TokenizerManager::with_default_analyzers().get("default"), kDefaultChain, texts,
                           long_prefix);
  expect_matches_reference(Analyzer::of(SimpleTokenizer{}), ReferenceChain{true, UINT64_MAX, false}, texts,
                           long_prefix);
  Analyzer stemming = Analyzer::of(SimpleTokenizer{}, LowerCaseFilter{}, StemmingFilter(Language::English));
  for (const std::string& text : texts) {
    EXPECT_EQ(by_block(stemming.reuse_token_stream(text), long_prefix),
              keyed(by_advance(stemming.reuse_token_stream(text)), long_prefix));
  }
}

// Filters that cannot fold keep their order: a limit after lowering counts the
// lowered bytes, and lowering after another filter acts on that filter's output.
TEST(AnalyzerDifferential, FiltersThatCannotFoldKeepTheirOrder) {
  std::string dotted;  // 14 × U+0130: 28 bytes, 42 once lowered (i and U+0307 each)
  for (int i = 0; i < 14; ++i) dotted += "\xC4\xB0";
  auto texts = [](Analyzer analyzer, std::string_view text) {
    std::vector<std::string> out;
    analyzer.token_stream(text)->process([&](const Token& t) { out.push_back(t.text); });
    return out;
  };
  std::string lowered;
  for (int i = 0; i < 14; ++i) lowered += "i\xCC\x87";
  EXPECT_EQ(texts(Analyzer::of(SimpleTokenizer{}, LongTokenFilter(40), LowerCaseFilter{}), dotted),
            std::vector<std::string>{lowered});
  EXPECT_EQ(texts(Analyzer::of(SimpleTokenizer{}, LowerCaseFilter{}, LongTokenFilter(40)), dotted),
            std::vector<std::string>{});
  // The stemmer leaves capitals alone, so lowering after it keeps the ending.
  EXPECT_EQ(texts(Analyzer::of(SimpleTokenizer{}, StemmingFilter(Language::English), LowerCaseFilter{}), "RUNNING"),
            std::vector<std::string>{"running"});
  EXPECT_EQ(texts(Analyzer::of(SimpleTokenizer{}, LowerCaseFilter{}, StemmingFilter(Language::English)), "RUNNING"),
            std::vector<std::string>{"run"});
}

// The index writer's workers share analysers: streams made at once from one
// analyser, and the reused streams of copies, each keep their own state. The
// first thread to meet a character beyond ASCII builds the character table.
TEST(AnalyzerDifferential, SharedAnalyzerOnManyThreads) {
  const Analyzer shared = *TokenizerManager::with_default_analyzers().get("default");
  const std::size_t n = std::min<std::size_t>(corpus().size(), 2000);
  std::vector<std::vector<Token>> expected;
  for (std::size_t i = 0; i < n; ++i) expected.push_back(reference(kDefaultChain, corpus()[i]));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Analyzer own = shared;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (k * 7 + static_cast<std::size_t>(t) * 131) % n;
        if (by_process(*shared.token_stream(corpus()[i])) != expected[i]) ++wrong;
        if (by_advance(own.reuse_token_stream(corpus()[i])) != expected[i]) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tessera::tokenizer
