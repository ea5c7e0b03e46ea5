#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/tokenizer/ascii_window.h"

namespace tessera::tokenizer {
namespace {

// What a window at byte i of `text` must answer, byte by byte.
struct Expected {
  std::uint32_t alphanumeric = 0;
  std::uint32_t beyond_ascii = 0;
  std::array<char, kWindowBytes> bytes{};    // zero past the end of the text
  std::array<char, kWindowBytes> lowered{};  // the same
};

Expected expected_at(std::string_view text, std::size_t i) {
  Expected e;
  for (std::size_t k = 0; k < kWindowBytes && i + k < text.size(); ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    const bool digit = b >= '0' && b <= '9', upper = b >= 'A' && b <= 'Z', lower = b >= 'a' && b <= 'z';
    e.alphanumeric |= static_cast<std::uint32_t>(digit || upper || lower) << k;
    e.beyond_ascii |= static_cast<std::uint32_t>(b >= 0x80) << k;
    e.bytes[k] = static_cast<char>(b);
    e.lowered[k] = static_cast<char>(upper ? b + ('a' - 'A') : b);
  }
  return e;
}

template <typename Window>
void expect_window(std::string_view text, std::size_t i) {
  const Expected e = expected_at(text, i);
  const Window w = Window::at(text, i);
  std::array<char, kWindowBytes> bytes{}, lowered{};
  w.store(bytes.data());
  w.store_lowered(lowered.data());
  EXPECT_EQ(w.alphanumeric(), e.alphanumeric) << "length " << text.size() << ", from " << i;
  EXPECT_EQ(w.beyond_ascii(), e.beyond_ascii) << "length " << text.size() << ", from " << i;
  EXPECT_EQ(bytes, e.bytes) << "length " << text.size() << ", from " << i;
  EXPECT_EQ(lowered, e.lowered) << "length " << text.size() << ", from " << i;
}

template <typename Window>
void expect_every_window(std::string_view text) {
  for (std::size_t i = 0; i <= text.size(); ++i) expect_window<Window>(text, i);
}

// Byte j of the text is j mod 256: the windows from 0 to 255 bring every byte
// value into every lane.
std::string every_byte_in_every_lane() {
  std::string s;
  for (std::size_t j = 0; j < 256 + kWindowBytes; ++j) s.push_back(static_cast<char>(j & 0xFF));
  return s;
}

// Texts of every length up to three windows, each window started at every byte
// up to the end: windows that end inside the text, that end exactly at its end,
// that reach past the end of a text longer than a window, and of one shorter.
// Each byte is a letter of either case, a digit, a separator or beyond ASCII.
std::vector<std::string> texts_of_every_length() {
  static constexpr std::string_view kBytes = "aZ09 _@[`{\x80\xC3\xFF/Mz";
  std::vector<std::string> out;
  for (std::size_t n = 0; n <= 3 * kWindowBytes; ++n) {
    std::string s;
    for (std::size_t j = 0; j < n; ++j) s.push_back(kBytes[(j * 7 + n) % kBytes.size()]);
    out.push_back(std::move(s));
  }
  return out;
}

TEST(AsciiWindow, ClassifiesAndLowersEveryByteInEveryLane) {
  const std::string text = every_byte_in_every_lane();
  expect_every_window<AsciiWindow>(text);
  expect_every_window<PortableAsciiWindow>(text);
}

TEST(AsciiWindow, ReadsZerosPastTheEndOfTheText) {
  for (const std::string& text : texts_of_every_length()) {
    expect_every_window<AsciiWindow>(text);
    expect_every_window<PortableAsciiWindow>(text);
  }
}

TEST(AsciiWindow, AppendLoweredAsciiKeepsOnlyTheRun) {
  const std::string text = "xx Hello WORLD 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz!";
  struct Case {
    std::size_t from, to;
    std::string_view expected;
  } cases[] = {
      {3, 8, "hello"},
      {9, 14, "world"},
      {0, 0, ""},
      {15, 25, "0123456789"},
      // 16, 17 and 26 bytes: one whole window, one past it, two.
      {26, 42, "abcdefghijklmnop"},
      {26, 43, "abcdefghijklmnopq"},
      {26, 52, "abcdefghijklmnopqrstuvwxyz"},
      // Up to the end of the text.
      {text.size() - 27, text.size(), "abcdefghijklmnopqrstuvwxyz!"},
  };
  for (const Case& c : cases) {
    std::string out = "kept:";
    append_lowered_ascii(text, c.from, c.to, out);
    EXPECT_EQ(out, "kept:" + std::string(c.expected)) << c.from << ".." << c.to;
  }
}

}  // namespace
}  // namespace tessera::tokenizer
