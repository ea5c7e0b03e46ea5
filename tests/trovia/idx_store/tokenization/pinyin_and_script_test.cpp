#include <gtest/gtest.h>
#include <opencc.h>

#include <fstream>
#include <string>
#include <vector>

#include "src/idx_store/tokenization/pinyin.h"
#include "src/idx_store/tokenization/script_conversion.h"
#include "tessera/json/utf8.h"
#include "tests/support/temp_dir.h"
#include "tests/trovia/idx_store/tokenization/test_segmenters.h"

namespace trovia::idx_store::tokenization {
namespace {

TEST(Pinyin, PrimaryReadingWithoutTones) {
  struct Row {
    char32_t c;
    const char* reading;
  };
  const Row rows[] = {
      {U'文', "wen"},  {U'件', "jian"}, {U'绿', "lü"},   {U'女', "nü"},  {U'〇', "ling"},
      {U'一', "yi"},   {U'\u9FA5', "yu"}, {U'㐀', "qiu"}, {U'\U00020000', "he"}, {U'嗯', "n"},
      {U'A', ""},     {U'z', ""},      {U'7', ""},     {U'！', ""},    {U'，', ""},
      {U'😀', ""},    {U'\u3006', ""}, {U'\U0010FFFF', ""},
  };
  for (const Row& row : rows) EXPECT_EQ(pinyin_of(row.c), row.reading) << static_cast<unsigned>(row.c);
}

TEST(ScriptConversion, TraditionalAndSimplified) {
  EXPECT_EQ(to_simplified("檔案"), "档案");
  EXPECT_EQ(to_simplified("繁體中文測試"), "繁体中文测试");
  EXPECT_EQ(to_traditional("档案"), "檔案");
  EXPECT_EQ(to_traditional("计算机"), "計算機");
  // Other text passes through, NUL bytes included; malformed bytes become U+FFFD.
  EXPECT_EQ(to_simplified("ReadMe 2024.txt"), "ReadMe 2024.txt");
  EXPECT_EQ(to_simplified(""), "");
  EXPECT_EQ(to_simplified(std::string("檔\0案", 7)), std::string("档\0案", 7));
  EXPECT_EQ(to_simplified("檔\xff"), "档\xEF\xBF\xBD");
}

// The copied tables must give exactly what OpenCC's own converter gives: every
// text of the segmenter's fixture in both directions, and its Traditional form
// back to Simplified.
TEST(ScriptConversion, CopiedTablesGiveOpenCCsOwnOutputOnTheFixture) {
  std::vector<std::string> texts;
  for (const auto& row : testing::read_fixture("segmenter_cuts.jsonl")) texts.push_back(row.find("text")->str());
  ASSERT_GE(texts.size(), 300u);
  const opencc::SimpleConverter reference_s2t(opencc_config_path("s2t.json"));
  const std::size_t plain = texts.size();
  for (std::size_t i = 0; i < plain; ++i) texts.push_back(reference_s2t.Convert(texts[i]));

  std::size_t changed = 0;
  for (const char* config : {"t2s.json", "s2t.json"}) {
    SCOPED_TRACE(config);
    auto converter = ScriptConverter::load(opencc_config_path(config));
    ASSERT_TRUE(converter.has_value()) << converter.error().message();
    ASSERT_TRUE(converter->uses_copied_tables());
    const opencc::SimpleConverter reference(opencc_config_path(config));
    std::size_t differing = 0;
    for (const std::string& text : texts) {
      const std::string want = reference.Convert(text);
      const std::string got = converter->convert(text);
      if (want != text) ++changed;
      if (got != want && ++differing <= 10) ADD_FAILURE() << "text: " << text << "\n got: " << got << "\nwant: " << want;
    }
    EXPECT_EQ(differing, 0u);
  }
  EXPECT_GT(changed, texts.size() / 2) << "most texts must need converting, or the comparison shows little";
}

// Every character that the Traditional-to-Simplified converter says it leaves
// alone converts to itself, alone and between Latin letters; the characters it
// does not are the tables' Chinese ones.
TEST(ScriptConversion, CharactersLeftAloneConvertToThemselves) {
  auto converter = ScriptConverter::load(opencc_config_path("t2s.json"));
  ASSERT_TRUE(converter.has_value()) << converter.error().message();
  ASSERT_TRUE(converter->uses_copied_tables());
  std::size_t alone = 0;
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (!converter->leaves_alone(c)) continue;
    ++alone;
    std::string text;
    tessera::json::append_utf8(text, c);
    ASSERT_EQ(converter->convert(text), text) << static_cast<unsigned>(c);
    ASSERT_EQ(converter->convert("a" + text + "b"), "a" + text + "b") << static_cast<unsigned>(c);
  }
  EXPECT_GT(alone, 50'000u);
  for (char32_t c : {U'檔', U'體', U'測'}) EXPECT_FALSE(converter->leaves_alone(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'a', U'é', U'ア', U'한', U'Ａ', U'「', U'😀'})
    EXPECT_TRUE(converter->leaves_alone(c)) << static_cast<unsigned>(c);
  EXPECT_TRUE(to_simplified_leaves_alone(U'a'));
  EXPECT_FALSE(to_simplified_leaves_alone(U'檔'));
}

// A small configuration of text dictionaries shows the rules OpenCC follows
// where the built-in ones rarely meet: a phrase may not cross a segment's end, the
// first dictionary of a group that matches holds even when a later one matches
// longer, multi-character keys in the second dictionary, chained steps, and the
// segmentation's dictionary leading the group or not.
TEST(ScriptConversion, SmallConfigurationsConvertAsOpenCCDoes) {
  tessera::testing::TempDir dir("trovia-opencc");
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() / name, std::ios::binary) << text;
  };
  write("seg.txt", "甲乙\t甲乙\n乙丙丁\tX\n");
  write("phrases.txt", "甲乙\tAB\n乙丙\tBC\n丙丁戊\tCDE\n");
  write("chars.txt", "甲\ta\n乙\tb b2\n丙\tc\n丙丁\tcd\n丙丁戊己\tcdef\n丁戊己\tdef\n");
  write("greek.txt", "a\tα\nAB\tΩ\nc\tγ\n");
  const auto config = [&](const std::string& name, const std::string& segmentation, const std::string& steps) {
    write(name, R"({"name": "x", "segmentation": {"type": "mmseg", "dict": {"type": "text", "file": ")" +
                    segmentation + R"("}}, "conversion_chain": [)" + steps + "]}");
    return dir.sub(name);
  };
  const std::string group = R"({"dict": {"type": "group", "dicts": [{"type": "text", "file": "phrases.txt"},
                                                                    {"type": "text", "file": "chars.txt"}]}})";
  const std::string greek = R"({"dict": {"type": "text", "file": "greek.txt"}})";
  const std::string configs[] = {
      config("own.json", "seg.txt", group),
      config("leading.json", "phrases.txt", group),
      config("chained.json", "seg.txt", group + "," + greek),
  };
  const std::string texts[] = {"甲乙丙丁", "乙丙丁戊", "丙丁戊己", "甲乙乙丙丁戊", "x甲乙y乙丙z", "丙丁戊己庚",
                               "乙丙", "丙丁戊己", std::string("甲\0乙丙", 10), "\xff甲", "", "abc"};
  for (const std::string& path : configs) {
    SCOPED_TRACE(path);
    auto converter = ScriptConverter::load(path);
    ASSERT_TRUE(converter.has_value()) << converter.error().message();
    EXPECT_TRUE(converter->uses_copied_tables());
    const opencc::SimpleConverter reference(path);
    for (const std::string& text : texts) {
      // OpenCC stops at NUL and expects UTF-8: its side is fed piece by piece.
      std::string want;
      for (std::size_t start = 0; start <= text.size();) {
        const std::size_t nul = std::min(text.find('\0', start), text.size());
        std::string piece = text.substr(start, nul - start);
        if (piece.starts_with('\xff')) piece = "\xEF\xBF\xBD" + piece.substr(1);
        want += reference.Convert(piece);
        if (nul < text.size()) want.push_back('\0');
        start = nul + 1;
      }
      EXPECT_EQ(converter->convert(text), want) << text;
    }
  }
  // The characters left alone are those no key of any step begins with: the
  // chained configuration's second step has keys beginning with "a", "A" and "c".
  struct Alone {
    const char* config;
    char32_t c;
    bool alone;
  };
  const Alone alone[] = {
      {"own.json", U'甲', false}, {"own.json", U'丁', false}, {"own.json", U'戊', true}, {"own.json", U'a', true},
      {"chained.json", U'a', false}, {"chained.json", U'A', false}, {"chained.json", U'b', true},
      {"chained.json", U'己', true},
  };
  for (const Alone& row : alone) {
    auto converter = ScriptConverter::load(dir.sub(row.config));
    ASSERT_TRUE(converter.has_value());
    EXPECT_EQ(converter->leaves_alone(row.c), row.alone) << row.config << " " << static_cast<unsigned>(row.c);
  }

  // What the rules above give, spelled out for the first configuration.
  auto own = ScriptConverter::load(dir.sub("own.json"));
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->convert("甲乙丙丁"), "ABcd") << "甲乙 is a segment: 乙丙 may not take its 乙";
  EXPECT_EQ(own->convert("丙丁戊己"), "CDE己") << "the phrases' 丙丁戊 holds over the characters' longer 丙丁戊己";
  EXPECT_EQ(own->convert("乙丙丁戊"), "BC丁戊") << "乙丙丁 is a segment: its 丁 may not take 戊 and 己 after it";

  auto missing = ScriptConverter::load(dir.sub("missing.json"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("missing.json"), std::string::npos) << missing.error().message();
}

}  // namespace
}  // namespace trovia::idx_store::tokenization
