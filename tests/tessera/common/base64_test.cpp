/*
 * Checks Base64 in the standard padded alphabet with two tables, one for decoding with its exact
 * errors and one for encoding and decoding back.
 */
#include <gtest/gtest.h>

#include "tessera/common/base64.h"

namespace tessera::common {
namespace {

// Turns a failure into text starting with "error", so one string column can hold both decoded
// bytes and expected errors.
std::string decode(std::string_view text) {
  auto r = base64_decode(text);
  if (!r) return "error " + r.error().message();
  return std::string(r->begin(), r->end());
}

TEST(Base64, DecodeTable) {
  // InvalidByte and InvalidLastSymbol give the position and the numeric value of the character: in
  // "a*k=" the "*" is at position 1 and has value 42. Text without its padding is refused as a
  // wrong length.
  struct Case {
    std::string_view text;
    std::string decoded;
  } cases[] = {
      {"", ""},
      {"aGk=", "hi"},
      {"aGk/", "hi?"},
      {"aA==", "h"},
      {"aGVsbG8gd29ybGQ=", "hello world"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"aGk", "error InvalidLength"},
      {"a", "error InvalidLength"},
      {"a*k=", "error InvalidByte(1, 42)"},
      {"aGk=aGk=", "error InvalidByte(3, 61)"},  // padding inside
      {"a=k=", "error InvalidByte(1, 61)"},
      {"====", "error InvalidByte(0, 61)"},
      {"aG==x", "error InvalidByte(2, 61)"},
      {"aGk-", "error InvalidByte(3, 45)"},      // the URL-safe alphabet is not this one
      {"aGl=", "error InvalidLastSymbol(2, 108)"},  // "l" carries bits past "hi"
      {"aB==", "error InvalidLastSymbol(1, 66)"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.decoded) << c.text;
}

TEST(Base64, EncodeTableRoundTrips) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"", ""},
      {"h", "aA=="},
      {"hi", "aGk="},
      {"hi?", "aGk/"},
      {"hello world", "aGVsbG8gd29ybGQ="},
      {"\xFB\xFF\xBF", "+/+/"},
      {std::string_view("\0\0\0\0", 4), "AAAAAA=="},
  };
  for (const Case& c : cases) {
    // Takes the length from the view, not from a terminator, which the row of four zero bytes
    // depends on.
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    const std::string text = base64_encode({data, c.bytes.size()});
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(decode(text), c.bytes);
  }
}

}  // namespace
}  // namespace tessera::common
