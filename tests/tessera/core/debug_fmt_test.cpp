#include "tessera/core/debug_fmt.h"

#include <gtest/gtest.h>

namespace tessera::core {
namespace {

TEST(DebugFmtTest, QuotingEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x1b[0m", "\"\\u{1b}[0m\""},
      {"\x7f", "\"\\u{7f}\""},
      {"\xc2\x80", "\"\\u{80}\""},  // U+0080 to U+009F are controls as well
      {"csi\xc2\x9b" "0m", "\"csi\\u{9b}0m\""},
      {"\xc2\x9f\xc2\xa0", "\"\\u{9f}\xc2\xa0\""},  // U+00A0 is not one
      {"é 中", "\"é 中\""},
      {"bad\xff", "\"bad\\xFF\""},
      {"cut\xe4\xb8", "\"cut\\xE4\\xB8\""},
      {"\xed\xa0\x80", "\"\\xED\\xA0\\x80\""},  // an encoded surrogate
      {"\xc0\xaf", "\"\\xC0\\xAF\""},          // overlong "/"
      {"it's", "\"it's\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(debug_quoted(in), want) << in;
}

struct Point {
  int x;
  std::optional<std::string> label;
  // A type joins in by offering debug_to; to_debug_string also finds it for the elements of a
  // vector.
  void debug_to(std::string& out) const { debug_struct(out, "Point").field("x", x).field("label", label).finish(); }
};

TEST(DebugFmtTest, StructuralForms) {
  std::string out;
  // Without fields the tuple form leaves out the parentheses.
  debug_tuple(out, "Unit").finish();
  EXPECT_EQ(out, "Unit");
  out.clear();
  debug_tuple(out, "Pair").field(1).field(std::string("a")).finish();
  EXPECT_EQ(out, "Pair(1, \"a\")");
  EXPECT_EQ(to_debug_string(Point{3, std::nullopt}), "Point { x: 3, label: None }");
  EXPECT_EQ(to_debug_string(Point{-3, "p"}), "Point { x: -3, label: Some(\"p\") }");
  EXPECT_EQ(to_debug_string(std::vector<Point>{{1, {}}, {2, {}}}), "[Point { x: 1, label: None }, Point { x: 2, label: None }]");
  EXPECT_EQ(to_debug_string(std::filesystem::path("/a/b")), "\"/a/b\"");
  // The outer optional holds an empty inner one, which is not the same as being empty.
  EXPECT_EQ(to_debug_string(std::optional<std::optional<int>>(std::optional<int>())), "Some(None)");
  EXPECT_EQ(to_debug_string(true), "true");
}

}  // namespace
}  // namespace tessera::core
