/*
 * Checks that a stored token list survives being replayed through PreTokenizedStream and being
 * written to JSON and read back. The tests share the value built by sample(), and compare whole
 * tokens or exact text, so a changed offset, position or text shows up. The table of JSON inputs
 * pins down which departures from the written form the reader accepts and which make it refuse the
 * whole input.
 */
#include <gtest/gtest.h>

#include "tessera/tokenizer/pre_tokenized_stream.h"
#include "tessera/tokenizer/pre_tokenized_string.h"

namespace tessera::tokenizer {
namespace {

// Leaves position_length at Token's default, which the JSON tests expect to be 1.
Token tok(std::uint64_t from, std::uint64_t to, std::uint64_t pos, std::string text) {
  Token t;
  t.offset_from = from;
  t.offset_to = to;
  t.position = pos;
  t.text = std::move(text);
  return t;
}

// Offsets count bytes, with the end exclusive: "you" is 4 to 7 without its quotes, and the last
// word is 9 to 14 because each é takes two bytes. The position jumps from 1 to 7, so a stream that
// renumbered tokens would fail.
PreTokenizedString sample() {
  return {"Hi \"you\" \xC3\xA9t\xC3\xA9",
          {tok(0, 2, 0, "Hi"), tok(4, 7, 1, "you"), tok(9, 14, 7, "\xC3\xA9t\xC3\xA9")}};
}

TEST(PreTokenizedStream, ReplaysStoredTokens) {
  PreTokenizedStream stream(sample());
  const auto expected = sample().tokens;
  for (const Token& t : expected) {
    ASSERT_TRUE(stream.advance());
    EXPECT_EQ(stream.token(), t);
  }
  EXPECT_FALSE(stream.advance());
  // Asking again after the end must still give false, not restart the list.
  EXPECT_FALSE(stream.advance());
}

TEST(PreTokenizedStream, ProcessHandsOnTheTokensAfterTheCursor) {
  PreTokenizedStream stream(sample());
  // Uses up "Hi", so process() has only the two later tokens to hand on.
  ASSERT_TRUE(stream.advance());
  std::vector<std::string> seen;
  stream.process([&](const Token& t) { seen.push_back(t.text); });
  EXPECT_EQ(seen, (std::vector<std::string>{"you", "\xC3\xA9t\xC3\xA9"}));
  EXPECT_FALSE(stream.advance());
}

TEST(PreTokenizedStreamDeathTest, TokenBeforeAdvanceStops) {
  EXPECT_DEATH(
      {
        PreTokenizedStream stream(sample());
        (void)stream.token();
      },
      "TokenStream not initialized. You should call advance\\(\\) at least once.");
}

TEST(PreTokenizedString, JsonForm) {
  auto text = to_json({"a b", {tok(0, 1, 0, "a"), tok(2, 3, 1, "b")}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"text":"a b","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"a","position_length":1},)"
            R"({"offset_from":2,"offset_to":3,"position":1,"text":"b","position_length":1}]})");
  // The sample holds quotes and two-byte characters, so this round trip also covers escaping.
  auto round = to_json(sample());
  ASSERT_TRUE(round);
  auto back = pre_tokenized_from_json(*round);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, sample());
}

// Accepted: keys in any order, unknown fields whatever their value, and arrays in field order.
// Refused: a missing, repeated, negative or wrongly typed field, a lone surrogate in a field that
// is kept, and input cut short.
TEST(PreTokenizedString, LenientReading) {
  const PreTokenizedString ab{"ab", {tok(0, 2, 0, "ab")}};
  struct Case {
    std::string json;
    bool ok;
  } cases[] = {
      {R"({"tokens":[{"text":"ab","position_length":1,"position":0,"offset_to":2,"offset_from":0}],"text":"ab"})", true},
      {R"({"text":"ab","extra":[1,{}],"tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"ab","position_length":1,"x":null}]})", true},
      {R"(["ab",[[0,2,0,"ab",1]]])", true},
      {R"({"text":"ab","n":1e400,"tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"ab","position_length":1,"x":"\ud800"}]})", true},
      {R"({"text":"\ud800","tokens":[]})", false},
      {R"({"text":"ab"})", false},
      {R"({"text":"ab","text":"ab","tokens":[]})", false},
      {R"({"text":"ab","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"ab"}]})", false},
      {R"({"text":"ab","tokens":[[0,2,0,"ab"]]})", false},
      {R"({"text":"ab","tokens":[{"offset_from":-1,"offset_to":2,"position":0,"text":"ab","position_length":1}]})", false},
      {R"({"text":1,"tokens":[]})", false},
      {R"("ab")", false},
      {R"({"text":"ab","tokens":[])", false},
  };
  for (const auto& c : cases) {
    auto got = pre_tokenized_from_json(c.json);
    EXPECT_EQ(got.has_value(), c.ok) << c.json;
    if (got && c.ok) {
      EXPECT_EQ(*got, ab) << c.json;
    }
  }
}

// 0xFF never occurs in UTF-8 and 0xC3 needs a byte after it; one case spoils the text, the other a
// token.
TEST(PreTokenizedString, TextsThatAreNotUtf8HaveNoJsonForm) {
  EXPECT_FALSE(to_json({"\xFF", {}}));
  EXPECT_FALSE(to_json({"ok", {tok(0, 1, 0, "\xC3")}}));
}

TEST(PreTokenizedString, DebugText) {
  EXPECT_EQ(debug_text(PreTokenizedString{"a\"", {tok(0, 1, 0, "a")}}),
            "PreTokenizedString { text: \"a\\\"\", tokens: [Token { offset_from: 0, offset_to: 1, position: 0, "
            "text: \"a\", position_length: 1 }] }");
}

}  // namespace
}  // namespace tessera::tokenizer
