#include <string>

#include <gtest/gtest.h>

#include "tessera/json/utf8.h"

namespace json = tessera::json;

namespace {

std::string le(std::initializer_list<unsigned> units) {
  std::string out;
  for (unsigned u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

TEST(Utf16, DecodesPairsAndReplacesLoneSurrogates) {
  struct Case {
    std::string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {le({'a', 'b'}), "ab"},
      {le({0x6587, 0x6863}), "文档"},
      {le({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},           // U+1F600 from a pair
      {le({'x', 0xD83D}), "x\xEF\xBF\xBD"},                  // a high surrogate at the end
      {le({0xDE00, 'y'}), "\xEF\xBF\xBDy"},                  // a lone low surrogate
      {le({0xD83D, 'z'}), "\xEF\xBF\xBDz"},                  // a high surrogate without its low half
      {le({'a'}) + "\x62", "a"},                              // an odd last byte is not a unit
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(json::utf16le_to_utf8(c.utf16), c.utf8) << c.utf8;
}

TEST(Utf16, EncodesWhatItDecodesAndReplacesBadUtf8) {
  for (std::string text : {"plain.txt", "报告 2024.docx", "\xF0\x9F\x98\x80 smile", ""}) {
    std::string units;
    json::append_utf16le(units, text);
    EXPECT_EQ(json::utf16le_to_utf8(units), text);
  }
  std::string units;
  json::append_utf16le(units, "a\xFF" "b\xE6\x96");
  EXPECT_EQ(units, le({'a', 0xFFFD, 'b', 0xFFFD}));
}

}  // namespace
