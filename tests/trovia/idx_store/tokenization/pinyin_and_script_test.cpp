#include <gtest/gtest.h>

#include <string>

#include "src/idx_store/tokenization/pinyin.h"
#include "src/idx_store/tokenization/script_conversion.h"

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

}  // namespace
}  // namespace trovia::idx_store::tokenization
