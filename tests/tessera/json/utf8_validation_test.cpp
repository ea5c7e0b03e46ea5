#include "tessera/json/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tessera::json {
namespace {

TEST(Utf8, Validation) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"é/x", true},
      {"日志", true},
      {"\xF0\x9F\x98\x80", true},          // U+1F600
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
      {"\xED\x9F\xBF", true},              // U+D7FF
      {"\xff", false},
      {"\xC0\xAF", false},                 // overlong "/"
      {"\xE0\x80\xAF", false},             // overlong "/"
      {"\xF0\x80\x80\xAF", false},         // overlong "/"
      {"\xED\xA0\x80", false},             // surrogate U+D800
      {"\xF4\x90\x80\x80", false},         // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xC3", false},                     // truncated
      {"\xE6\x97", false},                 // truncated
      {"a\x80", false},                    // lone continuation
      {"\xC3\x28", false},                 // bad continuation
      {std::string("a\0b", 3), true},
  };
  for (const auto& [bytes, ok] : cases) EXPECT_EQ(is_valid_utf8(bytes), ok) << ::testing::PrintToString(bytes);
}

// Long ASCII stretches are passed over sixteen bytes at a time, and a short
// rest by two overlapping loads: a sequence placed at every offset around
// those groups, cut by the end of the text, or at the front of a short one, is
// judged as it is alone.
TEST(Utf8, ValidationAtEveryOffsetOfLongText) {
  const std::pair<std::string, bool> sequences[] = {
      {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true}, {"\xC0\xAF", false}, {"\xED\xA0\x80", false},
      {"\x80", false},   {"\xE6\x97", false},
  };
  for (const auto& [sequence, ok] : sequences) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string middle = std::string(at, 'a') + sequence + std::string(40, 'b');
      EXPECT_EQ(is_valid_utf8(middle), ok) << at << " " << ::testing::PrintToString(sequence);
      const std::string last = std::string(at, 'a') + sequence;
      EXPECT_EQ(is_valid_utf8(last), ok) << at << " " << ::testing::PrintToString(sequence);
      const std::string first = sequence + std::string(at, 'b');
      EXPECT_EQ(is_valid_utf8(first), ok) << at << " " << ::testing::PrintToString(sequence);
    }
  }
}

}  // namespace
}  // namespace tessera::json
