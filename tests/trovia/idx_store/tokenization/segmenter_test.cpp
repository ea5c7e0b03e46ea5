#include "src/idx_store/tokenization/segmenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tessera/core/utf8.h"
#include "tests/trovia/idx_store/tokenization/test_segmenters.h"

namespace trovia::idx_store::tokenization {
namespace {

using testing::index_segmenter;
using testing::read_fixture;
using testing::small_segmenter;
using Pieces = std::vector<std::string_view>;

// The expected cuts were made by jieba (precise mode, no hidden Markov model)
// over the same dictionary: scripts/gen-segmenter-fixture; once more after the
// table's pages were given back (as an idle spell does).
TEST(Segmenter, CutsLikeTheReferenceOverTheBuiltInDictionary) {
  const Segmenter segmenter;
  ASSERT_TRUE(segmenter.load().has_value());
  const auto rows = read_fixture("segmenter_cuts.jsonl");
  ASSERT_GE(rows.size(), 300u);
  auto differing = [&] {
    std::size_t count = 0;
    for (const auto& row : rows) {
      const std::string& text = row.find("text")->str();
      std::vector<std::string> expected;
      for (const auto& piece : row.find("cut")->items()) expected.push_back(piece.str());
      const Pieces cut = segmenter.cut(text);
      const std::vector<std::string> got(cut.begin(), cut.end());
      if (got != expected && ++count <= 20) {
        ADD_FAILURE() << "text: " << text << "\n got: " << ::testing::PrintToString(got)
                      << "\nwant: " << ::testing::PrintToString(expected);
      }
    }
    return count;
  };
  EXPECT_EQ(differing(), 0u);
  Segmenter::release_built_in_pages();
  EXPECT_EQ(differing(), 0u) << "after the table's pages were given back";

  const auto suggestions = read_fixture("segmenter_suggest.jsonl");
  ASSERT_FALSE(suggestions.empty());
  for (const auto& row : suggestions)
    EXPECT_EQ(segmenter.suggest_freq(row.find("word")->str()), row.find("freq")->as_u64()) << row.find("word")->str();
}

TEST(Segmenter, IndexSetUpKeepsTheTestWordWhole) {
  const Segmenter& segmenter = index_segmenter();
  EXPECT_EQ(segmenter.cut("测试文本"), Pieces{"测试文本"});
  EXPECT_EQ(segmenter.cut("这是测试文本吗"), (Pieces{"这", "是", "测试文本", "吗"}));
  std::uint64_t frequency = 0;
  EXPECT_EQ(segmenter.words().find("测试文本", frequency), WordTable::Presence::Word);
  EXPECT_EQ(segmenter.words().tag("测试文本"), "");
}

TEST(Segmenter, RouteOverASmallWordList) {
  // Equal scores go to the longer first fragment; unknown characters stand
  // alone; single ASCII letters and digits join; others are pieces of their own.
  const auto segmenter = small_segmenter("甲乙 4\n丙 4\n甲 4\n乙丙 4\nc++ 5\nAB 0\n丁戊己 1\n丁戊 0\n");
  struct Row {
    const char* text;
    Pieces cut;
  };
  const Row rows[] = {
      {"甲乙丙", {"甲乙", "丙"}},
      {"庚辛", {"庚", "辛"}},
      {"iPhone12手机", {"iPhone12", "手", "机"}},
      {"c++和C++", {"c++", "和", "C", "+", "+"}},
      {"AB", {"AB"}},
      {"ab+cd", {"ab", "+", "cd"}},
      {"丁戊", {"丁", "戊"}},  // a word of frequency 0 is no candidate
      {"文件 \t\r\n\n管理", {"文", "件", " ", "\t", "\r\n", "\n", "管", "理"}},
      {"\xff丙\xe4\xb8", {"\xff", "丙", "\xe4\xb8"}},
      {"😀丙", {"😀", "丙"}},
      {"", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(segmenter->cut(row.text), row.cut) << row.text;
}

TEST(Segmenter, SuggestAndAddWords) {
  // total 20: 甲乙 p = 0.5, 丙 p = 0.25.
  auto segmenter = small_segmenter("甲乙 10\n丙 5\n甲 5\n乙丙 0\n");
  struct Row {
    const char* word;
    std::uint64_t freq;
  };
  const Row rows[] = {
      {"甲乙丙", 3},    // 0.5 * 0.25 * 20 = 2.5 -> 2, + 1
      {"甲乙", 11},     // its cut is itself: 0.5 * 20 + 1 beats its own 10
      {"乙丙", 1},      // cut 乙/丙: 乙 is only a prefix, probability 0
      {"丁", 2},        // unknown: 1/20 * 20 + 1
      {"", 21},         // nothing to cut: 1 * 20 + 1
  };
  for (const Row& row : rows) EXPECT_EQ(segmenter->suggest_freq(row.word), row.freq) << row.word;

  EXPECT_EQ(segmenter->cut("甲乙丙"), (Pieces{"甲乙", "丙"}));
  ASSERT_TRUE(segmenter->add_word("甲乙丙", std::nullopt, "n").has_value());
  EXPECT_EQ(segmenter->cut("甲乙丙"), Pieces{"甲乙丙"});
  EXPECT_EQ(segmenter->words().total(), 23u);
  EXPECT_EQ(segmenter->words().tag("甲乙丙"), "n");

  // Updating keeps one entry, sets the frequency and adds it to the total.
  ASSERT_TRUE(segmenter->add_word("甲乙丙", 0, "").has_value());
  EXPECT_EQ(segmenter->cut("甲乙丙"), (Pieces{"甲乙", "丙"}));
  EXPECT_EQ(segmenter->words().size(), 5u);
  EXPECT_EQ(segmenter->words().tag("甲乙丙"), "n");

  EXPECT_FALSE(segmenter->add_word("", 1, "").has_value());
  EXPECT_FALSE(segmenter->add_word("\xff", 1, "").has_value());
  EXPECT_FALSE(segmenter->add_word("甲", std::uint64_t{1} << 48, "").has_value());
}

TEST(Segmenter, ConcurrentFirstUseLoadsOnce) {
  std::atomic<int> loads{0};
  const Segmenter segmenter([&loads] {
    ++loads;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return WordTable::parse("文件 10\n管理 10\n");
  });
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<Pieces> cuts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      cuts[t] = segmenter.cut("文件管理");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(loads.load(), 1);
  for (const Pieces& cut : cuts) EXPECT_EQ(cut, (Pieces{"文件", "管理"}));
}

TEST(Segmenter, FailedLoadIsReportedAndCutsCharacterByCharacter) {
  const Segmenter segmenter([] { return WordTable::load("/nonexistent/dict.txt"); });
  auto loaded = segmenter.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), kv_store::KvStoreErrorKind::IO);
  EXPECT_NE(loaded.error().message().find("/nonexistent/dict.txt"), std::string::npos);
  EXPECT_EQ(segmenter.cut("文件ab"), (Pieces{"文", "件", "ab"}));
}

// Narrowing one character at a time agrees with a plain scan of the words at
// every depth: through the first-character table, the arrays of second and third
// characters (words that end there sort first), the bisection beyond, first
// characters above U+FFFF, and after inserts of new words (searched beside the
// table) and of listed ones.
TEST(WordTable, NarrowingAgreesWithAScanAtEveryDepth) {
  std::vector<std::pair<std::string, std::uint64_t>> words = {
      {"文", 1},        {"文件", 2},   {"文件夹", 3}, {"文件夹里", 4}, {"文件夹里面", 5}, {"文件管理", 6},
      {"文a", 7},       {"文aé", 8},   {"文é", 9},    {"文\U00020000", 10}, {"a", 11},     {"ab", 12},
      {"abc", 13},      {"abcd", 0},   {"\U00020000", 14}, {"\U00020000文", 15}, {"\U00020000文件", 16},
      {"件夹", 17},
  };
  std::string text;
  for (const auto& [word, frequency] : words) text += word + " " + std::to_string(frequency) + "\n";
  auto table = WordTable::parse(text);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  // New words, and new frequencies of listed ones (文件, \U00020000文).
  for (const auto& [word, frequency] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"文件夹外", 18}, {"文b", 19}, {"ab\U00020000", 20}, {"文件", 21}, {"\U00020000文", 22}, {"文b", 23}}) {
    ASSERT_TRUE(table->insert(word, frequency, "").has_value());
    auto listed = std::ranges::find(words, word, &std::pair<std::string, std::uint64_t>::first);
    if (listed != words.end()) {
      listed->second = frequency;
    } else {
      words.emplace_back(word, frequency);
    }
  }

  const std::string probes[] = {"文件夹里面的", "文件管理器", "文aé", "文é", "文\U00020000", "文b", "文件夹外",
                                "abcde", "ab\U00020000", "\U00020000文件", "件夹", "夹", "文件甲"};
  for (const std::string& probe : probes) {
    WordTable::Range range = table->all();
    for (std::size_t at = 0; at < probe.size();) {
      const std::size_t length = tessera::core::decode_utf8(probe, at).length;
      range = table->narrow(range, std::string_view(probe).substr(at, length));
      at += length;
      const std::string prefix = probe.substr(0, at);
      std::size_t starting = 0;
      const std::pair<std::string, std::uint64_t>* exact = nullptr;
      for (const auto& entry : words) {
        if (entry.first.starts_with(prefix)) ++starting;
        if (entry.first == prefix) exact = &entry;
      }
      SCOPED_TRACE(prefix);
      EXPECT_EQ(range.size(), starting);
      EXPECT_EQ(table->range_is_word(range), exact != nullptr);
      if (exact != nullptr) {
        EXPECT_EQ(table->range_frequency(range), exact->second);
      }
      if (range.empty()) break;
    }
  }
}

// The built-in table, made when the program is built, is the table of the
// dictionary read now.
TEST(WordTable, BuiltInImageIsTheTableOfTheDictionary) {
  auto built_in = Segmenter::built_in_words();
  ASSERT_TRUE(built_in.has_value()) << built_in.error().message();
  auto parsed = WordTable::load(std::string(Segmenter::built_in_dictionary_path()));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(built_in->size(), parsed->size());
  EXPECT_EQ(built_in->total(), parsed->total());
  std::ifstream in{std::string(Segmenter::built_in_dictionary_path())};
  std::size_t line_no = 0;
  for (std::string line; std::getline(in, line);) {
    if (++line_no % 97 != 0) continue;  // every 97th word of the list
    const std::string word = line.substr(0, line.find(' '));
    std::uint64_t want = 0, got = 0;
    ASSERT_EQ(built_in->find(word, got), parsed->find(word, want)) << word;
    EXPECT_EQ(got, want) << word;
    EXPECT_EQ(built_in->tag(word), parsed->tag(word)) << word;
  }
  EXPECT_GT(line_no, 300000u);
}

// An image is taken only with its own header and the sizes its counts give.
TEST(WordTable, RefusesAnImageThatDoesNotFit) {
  auto image = WordTable::build_image("文件 3 n\n管理 2\n");
  ASSERT_TRUE(image.has_value());
  auto table = WordTable::over_image(*image);
  ASSERT_TRUE(table.has_value()) << table.error().message();
  std::uint64_t frequency = 0;
  EXPECT_EQ(table->find("管理", frequency), WordTable::Presence::Word);
  EXPECT_EQ(frequency, 2u);
  EXPECT_EQ(table->tag("文件"), "n");

  auto refused = [](std::vector<std::uint64_t> bytes) { return !WordTable::over_image(bytes).has_value(); };
  EXPECT_TRUE(refused({}));
  EXPECT_TRUE(refused(std::vector<std::uint64_t>(image->begin(), image->begin() + 3))) << "shorter than the header";
  EXPECT_TRUE(refused(std::vector<std::uint64_t>(image->begin(), image->end() - 1))) << "cut short";
  auto longer = *image;
  longer.push_back(0);
  EXPECT_TRUE(refused(longer)) << "longer than its counts";
  auto other = *image;
  other[0] ^= 1;
  EXPECT_TRUE(refused(other)) << "another magic";
  auto more_words = *image;
  reinterpret_cast<std::uint32_t*>(more_words.data())[3] += 1;  // the entry count
  EXPECT_TRUE(refused(more_words)) << "a count the sections do not hold";
  // Header, entries, first characters, next characters, the words' 12 bytes, then
  // the tags "" and "n" (3 bytes) and padding: one more tag byte reads the padding
  // as a length.
  const std::size_t tags_end = 32 + 2 * 16 + 65536 * 16 + 2 * 8 + 12 + 3;
  auto bad_tags = *image;
  auto* header = reinterpret_cast<std::uint32_t*>(bad_tags.data());
  ASSERT_EQ(header[5], 3u);
  ASSERT_LT(tags_end, bad_tags.size() * 8);
  header[5] += 1;
  reinterpret_cast<unsigned char*>(bad_tags.data())[tags_end] = 200;
  EXPECT_TRUE(refused(bad_tags)) << "a tag past the end";
}

TEST(WordTable, ParsesAndRefusesMalformedLines) {
  auto table = WordTable::parse("文件 3 n\r\n\n文件 7 v\n文 1\n管理 2 vn\n");
  ASSERT_TRUE(table.has_value()) << table.error().message();
  EXPECT_EQ(table->size(), 3u);
  EXPECT_EQ(table->total(), 13u) << "both lines of a repeated word count";
  std::uint64_t frequency = 0;
  EXPECT_EQ(table->find("文件", frequency), WordTable::Presence::Word);
  EXPECT_EQ(frequency, 7u) << "the last line of a repeated word holds";
  EXPECT_EQ(table->tag("文件"), "v");
  EXPECT_EQ(table->tag("文"), "");
  EXPECT_EQ(table->find("管", frequency), WordTable::Presence::Prefix);
  EXPECT_EQ(table->find("理", frequency), WordTable::Presence::Absent);
  WordTable::Range range = table->narrow(table->all(), "文");
  EXPECT_TRUE(table->range_is_word(range));
  range = table->narrow(range, "件");
  EXPECT_TRUE(table->range_is_word(range));
  EXPECT_EQ(table->range_frequency(range), 7u);
  EXPECT_TRUE(table->narrow(range, "夹").empty());

  struct Bad {
    std::string text;
    const char* why;
  };
  const Bad bad[] = {
      {"文件\n", "frequency"},
      {"文件 x n\n", "frequency"},
      {"文件 -1\n", "frequency"},
      {"文件 281474976710656\n", "frequency"},
      {"文件 1 n extra\n", "more than three fields"},
      {" 1 n\n", "empty word"},
      {"ok 1\n\xff\xfe 1\n", "line 2: word is not UTF-8"},
      {std::string(65536, 'a') + " 1\n", "65535"},
      {"文件 1 " + std::string(256, 't') + "\n", "tag longer"},
  };
  for (const Bad& b : bad) {
    auto parsed = WordTable::parse(b.text);
    ASSERT_FALSE(parsed.has_value()) << b.why;
    EXPECT_EQ(parsed.error().kind(), kv_store::KvStoreErrorKind::Message);
    EXPECT_NE(parsed.error().message().find(b.why), std::string::npos) << parsed.error().message();
  }
}

}  // namespace
}  // namespace trovia::idx_store::tokenization
