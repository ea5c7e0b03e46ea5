/*
 * Makes, parses and prints 16-byte segment ids. Parsing works in stages, and the first failing one
 * decides the message: characters, then the number of groups, then their lengths. Only after that
 * are the digits turned into bytes, so the conversion needs no checks of its own. Printing goes
 * the other way, through one shared hex table.
 */
#include "tessera/index/segment_id.h"

#include <fmt/format.h>

#include "tessera/core/os.h"

namespace tessera::index {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kUrnPrefix = "urn:uuid:";
// Where the groups of the long form start, and their lengths in digits.
constexpr std::size_t kGroupLens[] = {8, 4, 4, 4, 12};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a character that is no hex digit; parse tests for it before any value is used.
  return -1;
}

std::string invalid_character(char c, std::size_t index) {
  std::string shown;
  // Plain char may be signed, so a byte such as 0xC3 is made unsigned first; it then fails the
  // printable test and is shown as \xc3.
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) shown.push_back(c);
  else shown = fmt::format("\\x{:02x}", u);
  return fmt::format("invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `{}` at {}",
                     shown, index + 1);
}

void append_hex(std::string& out, const SegmentId::Bytes& bytes, bool hyphens) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
}

}  // namespace

SegmentId SegmentId::from_random_bytes(Bytes random) {
  // The high nibble of byte 6 becomes the version, 4: 0xFF turns into 0x4F. The top two bits of
  // byte 8 become the variant, binary 10: 0xFF turns into 0xBF. The other 122 bits stay as given.
  random[6] = static_cast<std::uint8_t>((random[6] & 0x0F) | 0x40);
  random[8] = static_cast<std::uint8_t>((random[8] & 0x3F) | 0x80);
  return SegmentId(random);
}

IoResult<SegmentId> SegmentId::generate_random() {
  Bytes random{};
  TESSERA_TRY_VOID(core::os::random_bytes(random));
  return from_random_bytes(random);
}

std::expected<SegmentId, std::string> SegmentId::parse(std::string_view text) {
  std::size_t offset = 0;
  // The prefix is matched in lower case only; "URN:UUID:" is refused at its first character.
  if (text.starts_with(kUrnPrefix)) {
    offset = kUrnPrefix.size();
    text.remove_prefix(offset);
  }
  // Every character must be a digit or a hyphen before lengths are looked at.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Adding offset makes the reported place count from the start of the whole input: in
    // "urn:uuid:g" the g is found at 10.
    if (text[i] != '-' && hex_value(text[i]) < 0) return std::unexpected(invalid_character(text[i], offset + i));
  }
  std::string digits;
  digits.reserve(32);
  if (text.find('-') == std::string_view::npos) {
    // After "urn:uuid:" only the hyphenated form is allowed.
    if (offset != 0) return std::unexpected(std::string("invalid group count: expected 5, found 1"));
    // Empty input passes the character loop and is refused here, with length 0.
    if (text.size() != 32)
      return std::unexpected(fmt::format("invalid length: expected length 32 for simple format, found {}", text.size()));
    digits.assign(text);
  } else {
    // There is one more group than there are hyphens.
    std::size_t groups = 1;
    for (char c : text) groups += c == '-';
    if (groups != 5) return std::unexpected(fmt::format("invalid group count: expected 5, found {}", groups));
    std::size_t start = 0;
    for (std::size_t g = 0; g < 5; ++g) {
      // Exactly four hyphens are left at this point, so find succeeds for groups 0 to 3 and the
      // last group runs to the end of the text.
      const std::size_t end = g == 4 ? text.size() : text.find('-', start);
      const std::size_t len = end - start;
      if (len != kGroupLens[g])
        return std::unexpected(
            fmt::format("invalid group length in group {}: expected {}, found {}", g, kGroupLens[g], len));
      digits.append(text.substr(start, len));
      start = end + 1;
    }
  }
  Bytes bytes{};
  // Both paths above leave exactly 32 valid digits here. Two make a byte, high nibble first: "4f"
  // gives 4 << 4 | 15, which is 79.
  for (std::size_t i = 0; i < 16; ++i)
    bytes[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) << 4 | hex_value(digits[2 * i + 1]));
  return SegmentId(bytes);
}

std::string SegmentId::uuid_string() const {
  std::string out;
  out.reserve(36);
  append_hex(out, bytes_, true);
  return out;
}

std::string SegmentId::short_uuid_string() const {
  std::string out;
  out.reserve(32);
  append_hex(out, bytes_, false);
  return out;
}

void SegmentId::debug_to(std::string& out) const {
  out += "Seg(\"";
  for (std::size_t i = 0; i < 4; ++i) {
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0xF]);
  }
  out += "\")";
}

}  // namespace tessera::index
