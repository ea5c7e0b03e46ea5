#include "src/idx_store/tokenization/tokenization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/trovia/idx_store/tokenization/test_segmenters.h"

namespace trovia::idx_store::tokenization {
namespace {

using testing::index_segmenter;
using testing::small_segmenter;
using Tokens = std::vector<std::string>;

// The output's tokens: split on spaces, empties dropped, sorted.
Tokens tokens_of(std::string_view text) {
  Tokens out;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t space = std::min(text.find(' ', start), text.size());
    if (space > start) out.emplace_back(text.substr(start, space - start));
    start = space + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

Tokens sorted(Tokens tokens) {
  std::sort(tokens.begin(), tokens.end());
  return tokens;
}

// All-ASCII text: the results are fully determined, order and empty pieces included.
TEST(Normalization, AsciiTextIsCaseSplitOnBothSides) {
  const Segmenter& unused = *small_segmenter("");
  struct Row {
    const char* input;
    const char* index_side;
    const char* query_side;
  };
  const Row rows[] = {
      {"ReadMe2024Notes.txt", "read me 2024 notes .txt readme2024notes.txt",
       "readme2024notes txt readme2024notes txt"},
      {"MyReport_final-copy.docx", "myreport final-copy.docx myreport_final-copy.docx",
       "myreport final copy docx myreport final copy docx"},
      {"my FileName", "my filename my filename", "my filename my filename"},
      {"a__b", "a  b a__b", "a b a  b"},
      {"readMe", "read me readme", "read me readme"},
      {"a.b,c", "a .b ,c a.b,c", "a b c a b c"},
      {"PDFReader", "pdfreader pdfreader", "pdfreader pdfreader"},
      {"final-copy", "final copy final-copy", "final copy final copy"},
      {"-x-", " x  -x-", "x  x "},
      {"tab\there  now", "tab here now tab\there  now", "tab here now tab\there  now"},
      {"C:\\Users", "c:\\ users c:\\users", "c users c  users"},
      {"x+y:z/w", "x +y :z /w x+y:z/w", "x y z w x y z w"},
      {"", " ", " "},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(normalize_index_text(unused, row.input), row.index_side) << row.input;
    EXPECT_EQ(normalize_query_text(unused, row.input), row.query_side) << row.input;
    EXPECT_EQ(tokenize_keyword(unused, row.input), std::string(row.query_side) + " " + row.query_side) << row.input;
  }
  EXPECT_EQ(tokenize_keyword(unused, ""), "   ");
  EXPECT_EQ(case_split_lowercase("Hello"), "hello hello");
  EXPECT_EQ(case_split_lowercase("aB1c.D"), "a b1c . d ab1c.d");
}

// One character beyond ASCII sends the whole text down the other branch: no
// lowercasing and no case split; "-" and "_" still become spaces on the index side.
TEST(Normalization, TextWithOneNonAsciiCharacterIsNotCaseSplit) {
  const auto segmenter = small_segmenter("");
  EXPECT_EQ(tokens_of(normalize_index_text(*segmenter, "Café")), sorted({"Caf", "é", "Café"}));
  EXPECT_EQ(tokens_of(normalize_index_text(*segmenter, "My-Name\u2013x")),
            sorted({"My", "Name", "\u2013", "x", "My", "Name\u2013x"}));
  EXPECT_EQ(tokens_of(normalize_query_text(*segmenter, "Café.TXT")), sorted({"Caf", "é", "TXT", "Café", "TXT"}));
  EXPECT_EQ(tokens_of(normalize_query_text(*segmenter, "a\u2013b")), sorted({"a", "\u2013", "b", "a\u2013b"}));
}

TEST(Normalization, ChineseWordsRunsAndPinyin) {
  const Segmenter& segmenter = index_segmenter();
  ASSERT_EQ(segmenter.cut("文件管理"), (std::vector<std::string_view>{"文件", "管理"}));
  EXPECT_EQ(tokens_of(normalize_index_text(segmenter, "文件管理")),
            sorted({"文件", "管理", "wenjian", "wj", "guanli", "gl", "w", "wen", "j", "jian", "g", "guan", "l", "li",
                    "文件管理"}));
  EXPECT_EQ(tokens_of(normalize_query_text(segmenter, "文件管理")), sorted({"文件", "管理", "文件管理"}));

  // Traditional script is indexed and searched in its Simplified form.
  EXPECT_EQ(tokens_of(normalize_index_text(segmenter, "檔案")),
            sorted({"档案", "dangan", "da", "d", "dang", "a", "an"}));
  EXPECT_EQ(tokens_of(normalize_query_text(segmenter, "檔案")), Tokens{"档案"});
  // The keyword's Traditional form follows after the space.
  EXPECT_EQ(tokenize_keyword(segmenter, "档案"), "档案 檔案");
  EXPECT_EQ(tokenize_keyword(segmenter, "計算機"), "计算机 計算機");

  // Single characters give no runs; Latin, digits and punctuation no pinyin.
  EXPECT_EQ(tokens_of(normalize_index_text(segmenter, "绿")), sorted({"绿", "lü", "l"}));
  EXPECT_EQ(tokens_of(normalize_index_text(segmenter, "〇")), sorted({"〇", "ling", "l"}));
  EXPECT_EQ(tokens_of(normalize_index_text(segmenter, "文件A1！")),
            sorted({"文件", "wenjian", "wj", "A1", "！", "w", "wen", "j", "jian", "文件A1！"}));
  EXPECT_EQ(tokens_of(normalize_index_text(segmenter, "一一")), sorted({"一一", "yiyi", "yy", "y", "yi"}));

  // "-" and "_" are spaces on the index side; repeated words give one token each.
  EXPECT_EQ(tokens_of(normalize_index_text(segmenter, "文件_文件-文件")),
            sorted({"文件", "wenjian", "wj", "w", "wen", "j", "jian", "文件", "文件", "文件"}));
  // The query side replaces its separators before anything else.
  EXPECT_EQ(tokens_of(normalize_query_text(segmenter, "文件.管理/c:\\x")),
            sorted({"文件", "管理", "c", "x", "文件", "管理", "c", "x"}));
}

// Runs come from words that hold a character of U+4E01..U+9FA4, as a small word
// list shows with words the route keeps whole.
TEST(Normalization, RunsOfWordsWithCjkIdeographs) {
  const auto segmenter = small_segmenter("一一一 100\na\u9FA4b 100\na\u9FA5b 100\n中华人民共和国 100\n");
  EXPECT_EQ(tokens_of(normalize_index_text(*segmenter, "一一一")), sorted({"一一一", "yiyiyi", "yyy", "y", "yi"}));
  EXPECT_EQ(tokens_of(normalize_index_text(*segmenter, "a\u9FA4b")),
            sorted({"a\u9FA4b", "a\u9FA4", "\u9FA4b", "xie", "x"}));
  Tokens with_9fa5 = tokens_of(normalize_index_text(*segmenter, "a\u9FA5b"));
  EXPECT_EQ(with_9fa5, sorted({"a\u9FA5b", "yu", "y"})) << "U+9FA5 gives its pinyin but no runs";

  const std::string word = "中华人民共和国";
  Tokens tokens = tokens_of(normalize_index_text(*segmenter, word));
  std::size_t runs = std::count_if(tokens.begin(), tokens.end(), [&](const std::string& t) {
    return t.size() >= 6 && word.find(t) != std::string::npos;
  });
  EXPECT_EQ(runs, 7u * 6u / 2u);
  for (const char* run : {"中华", "民共和", "中华人民共和国", "华人民共和国"})
    EXPECT_NE(std::find(tokens.begin(), tokens.end(), run), tokens.end()) << run;
  EXPECT_NE(std::find(tokens.begin(), tokens.end(), "zhonghuarenmingongheguo"), tokens.end());
  EXPECT_NE(std::find(tokens.begin(), tokens.end(), "zhrmghg"), tokens.end());
}

// The engine drops tokens of 40 bytes or more, so no run that long is made.
TEST(Normalization, LongRunsAreLeftOut) {
  const std::string word = "一二三四五六七八九十百千万亿兆";  // 15 characters, 45 bytes
  const auto segmenter = small_segmenter(word + " 100\n");
  Tokens tokens = tokens_of(normalize_index_text(*segmenter, word));
  std::size_t runs = 0;
  for (const std::string& t : tokens) {
    if (t == word || word.find(t) == std::string::npos || t.size() < 6) continue;
    EXPECT_LT(t.size(), 40u) << t;
    ++runs;
  }
  // Of the 105 runs, those of 14 (42 bytes) and 15 characters are left out; the
  // word itself is a token all the same.
  EXPECT_EQ(runs, 105u - 2u - 1u);
  EXPECT_NE(std::find(tokens.begin(), tokens.end(), "一二三四五六七八九十百千万"), tokens.end()) << "13 characters, 39 bytes";
  EXPECT_NE(std::find(tokens.begin(), tokens.end(), word), tokens.end()) << "the word itself stays";
}

// Text without a character of the Chinese scripts skips conversion and the
// segmenter's route; its output must be the full path's, byte for byte, with the
// built-in dictionary (whose "C++", "AT&T" and words like "PC机" begin with ASCII
// pairs) and with a small list of ASCII words.
TEST(Normalization, TextWithoutChineseScriptTakesTheShortcutWithTheSameOutput) {
  struct Row {
    std::string text;
    bool shortcut;
  };
  const std::vector<Row> rows = {
      // Latin with accents, case changes, digits and separators.
      {"Café", true},
      {"naïve résumé — Ångström, Straße; ÉCOLE Été İstanbul ǅ", true},
      {"ReadMe Été iPhone15Pro Ü-Boot_v2.3.1-beta_4 © 2024", true},
      {"10 000,50 € / 3½ % a.b,c:d;e (x) [y] {z} \"q\" 'r' ~`!@$^*=|<>?", true},
      {"tabs\tand\r\nlines\rCR\nLF\fFF\vVT ü", true},
      {std::string("nul\0inside é\0", 15), true},
      {"  leading and trailing spaces é  ", true},
      {"µ", true},
      // Words of the dictionary made of ASCII, and pairs that begin words.
      {"C++ und AT&T — c# C# c++ PC IP CD 4S QQ AA制 ü", false},
      {"xC++y AT&Tz aPCb é", true},
      {"C++ und AT&T é", true},
      {"C++11 / ATT&T / AT&TT é", true},
      // Other scripts, symbols, full-width forms, CJK punctuation, astral characters.
      {"ひらがな カタカナ ｶﾀｶﾅ ー", true},
      {"한국어 텍스트 ㄱㄴ", true},
      {"Ελληνικά кириллица עברית العربية हिन्दी ไทย", true},
      {"ＡＢＣ１２３！？（）　全角", false},
      {"ＡＢＣ１２３！？（）　", true},
      {"«Zitat» 「quote」『q』、ok。・〜", true},
      {"emoji 😀👍🏽 𝔘𝔫𝔦 ∑∞ ★ ♪", true},
      // Chinese characters, 〇, Traditional characters, ideographs beyond the segmenter's block
      // with a reading, supplementary ideographs and malformed UTF-8 take the full path; a
      // compatibility ideograph without a reading that no table converts is copied by both.
      {"Résumé 文件管理.docx", false},
      {"檔案 café", false},
      {"〇 é", false},
      {"一 é", false},
      {"\u9FA5 é", false},
      {"\uF900 é", true},
      {"\U00020000 é", false},
      {"caf\xE9", false},
      {"\xC3", false},
  };
  const auto ascii_words = small_segmenter("c++ 100\nAT&T 100\nab 5\nx.y 7\n");
  const Segmenter* segmenters[] = {&index_segmenter(), ascii_words.get()};
  for (const Row& row : rows) {
    EXPECT_EQ(has_no_chinese_script(row.text), row.shortcut) << row.text;
    for (const Segmenter* segmenter : segmenters)
      EXPECT_EQ(normalize_index_text(*segmenter, row.text), normalize_index_text_fully(*segmenter, row.text))
          << row.text;
  }
  for (const char* text : {"xc++y ab abab a.b x.y xx.yy ü", "c+++ AT&T&T é"}) {
    ASSERT_TRUE(has_no_chinese_script(text));
    EXPECT_EQ(normalize_index_text(*ascii_words, text), normalize_index_text_fully(*ascii_words, text)) << text;
  }
  // What the two give, spelled out: every piece once, then the whole text.
  EXPECT_EQ(normalize_index_text(index_segmenter(), "C++ é-x.y\r\nC++"), "C++   é x . y \r\n C++ é x.y\r\nC++");
}

// Random texts over an alphabet of the characters the shortcut must handle as
// the full path does, with a Chinese character now and then: the same output,
// and the shortcut taken for most of them.
TEST(Normalization, RandomTextsGiveTheFullPathsOutput) {
  const std::vector<std::string> alphabet = {
      "a", "b", "c", "x", "Z", "T", "A", "P", "C", "I", "0", "1", "4", "9", " ", " ", "\t", "\r", "\n", "-", "_",
      ".", "+", "#", "&", "%", "/", ",", "(", ")", "'", "\"", ":", std::string(1, '\0'), "C++", "AT&T", "c#", "PC",
      "é", "Ü", "ß", "ø", "—", "–", "©", "€", "ア", "ー", "한", "Ａ", "１", "！", "「", "」", "、", "。", "😀", "𝔘",
      "Ω", "я", "文", "檔", "〇", "一"};
  const auto ascii_words = small_segmenter("c++ 100\nAT&T 100\nab 5\nx.y 7\n");
  std::mt19937 random(68);
  std::size_t shortcut = 0;
  constexpr int kTexts = 6'000;
  for (int n = 0; n < kTexts; ++n) {
    std::string text = "é";  // one non-ASCII character at least: the ASCII branch is another matter
    const int length = std::uniform_int_distribution<int>(0, 30)(random);
    for (int i = 0; i < length; ++i) {
      std::size_t pick = std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random);
      // Chinese characters (the last four) are rarer, so that most texts have none.
      if (pick + 4 >= alphabet.size() && random() % 3 != 0) pick = random() % (alphabet.size() - 4);
      text.insert(std::uniform_int_distribution<std::size_t>(0, 1)(random) ? text.size() : 0, alphabet[pick]);
    }
    if (has_no_chinese_script(text)) ++shortcut;
    const Segmenter& segmenter = n % 2 ? index_segmenter() : *ascii_words;
    ASSERT_EQ(normalize_index_text(segmenter, text), normalize_index_text_fully(segmenter, text)) << text;
  }
  EXPECT_GT(shortcut, kTexts / 2u);
  EXPECT_LT(shortcut, kTexts - kTexts / 10u);
}

// The converters are built on first use; threads that arrive meanwhile wait for
// them and every thread gets the same result.
TEST(Normalization, ConcurrentFirstUseOfTheConverters) {
  const auto segmenter = small_segmenter("档案 100\n管理 100\n");
  constexpr int kThreads = 8;
  std::vector<std::string> index(kThreads), keyword(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      index[t] = normalize_index_text(*segmenter, "檔案管理");
      keyword[t] = tokenize_keyword(*segmenter, "档案");
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(tokens_of(index[t]), sorted({"档案", "管理", "dangan", "da", "guanli", "gl", "d", "dang", "a", "an", "g",
                                           "guan", "l", "li", "档案管理"}));
    EXPECT_EQ(keyword[t], "档案 檔案");
  }
}

}  // namespace
}  // namespace trovia::idx_store::tokenization
