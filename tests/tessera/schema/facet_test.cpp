/*
 * Checks how facet paths move between escaped text and the encoded form, where a zero byte
 * separates the steps and the leading slash is dropped. Parsing, printing, splitting into steps
 * and ordering are compared on the same kinds of path.
 */
#include <gtest/gtest.h>

#include "tessera/core/debug_fmt.h"
#include "tessera/schema/facet.h"

namespace tessera::schema {
namespace {

TEST(Facet, Parsing) {
  using namespace std::string_literals;
  // The s suffix keeps embedded zero bytes, which a plain literal would end at. A backslash makes
  // the next character literal and is dropped itself, even at the end of the text.
  struct Case {
    std::string text;
    std::string encoded;
    std::string text_form;
  } cases[] = {
      {"/", "", "/"},
      {"/a", "a", "/a"},
      {"/a/b", "a\0b"s, "/a/b"},
      {"//", "\0"s, "//"},
      {"/a/", "a\0"s, "/a/"},
      {"/a\\/b", "a/b", "/a\\/b"},
      {"/a\\\\b", "a\\b", "/a\\\\b"},
      {"/a\\b", "ab", "/ab"},
      {"/a\\", "a", "/a"},
      {"/\xC3\xA9t\xC3\xA9/x y", "\xC3\xA9t\xC3\xA9\0x y"s, "/\xC3\xA9t\xC3\xA9/x y"},
  };
  for (const auto& c : cases) {
    auto f = Facet::from_text(c.text);
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(f->encoded_str(), c.encoded) << c.text;
    EXPECT_EQ(f->to_path_string(), c.text_form) << c.text;
    // The printed text may differ from the input, as "/a\b" prints "/ab", but must name the same
    // facet.
    EXPECT_EQ(Facet::from_text(f->to_path_string()), f) << "text form parses back: " << c.text;
  }
}

TEST(Facet, RefusedTexts) {
  // "\/a" is refused because an escaped slash does not count as the leading one.
  for (std::string text : {"", "a/b", "a", " /a", "\\/a"}) {
    auto f = Facet::from_text(text);
    ASSERT_FALSE(f) << text;
    EXPECT_EQ(f.error().text, text);
    EXPECT_EQ(f.error().message(), "Failed to parse the facet string: '" + text + "'");
  }
  EXPECT_EQ(Facet::from_text("").error().message(), "Failed to parse the facet string: ''");
}

TEST(Facet, EscapedSlashIsOneStep) {
  auto f = Facet::from_text("/a\\/b");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->steps(), (std::vector<std::string_view>{"a/b"}));
  EXPECT_EQ(f->to_path_string(), "/a\\/b");
  EXPECT_EQ(core::to_debug_string(*f), "Facet(/a\\/b)");
}

TEST(Facet, RootAndSteps) {
  EXPECT_TRUE(Facet::root().is_root());
  EXPECT_EQ(Facet::root().to_path_string(), "/");
  // Splitting the empty encoding gives one empty step, not none.
  EXPECT_EQ(Facet::root().steps(), (std::vector<std::string_view>{""}));
  Facet f = Facet::from_path({"x/y", "z"});
  EXPECT_EQ(f.to_path_string(), "/x\\/y/z");
  EXPECT_EQ(f.steps(), (std::vector<std::string_view>{"x/y", "z"}));
  // A parent sorts before its child.
  EXPECT_LT(*Facet::from_text("/a"), *Facet::from_text("/a/b"));
}

}  // namespace
}  // namespace tessera::schema
