/*
 * Turns bytes into padded base64 text and back, three bytes to four symbols, by way of a 24-bit
 * group held in a 32-bit integer. Encoding indexes the alphabet string, and decoding uses a
 * reverse table built from that same string at compile time, so the two directions agree. Decoding
 * checks the bytes of the whole text, then its length, and converts only after both pass.
 */
#include "tessera/common/base64.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace tessera::common {

namespace {

// Symbol values run from 0 to 63, so this marker cannot be mistaken for one.
constexpr std::uint8_t NOT_BASE64 = 0xFF;
constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(NOT_BASE64);
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    table[static_cast<std::uint8_t>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> DECODE = decode_table();

}  // namespace

std::string Base64Error::message() const {
  switch (kind) {
    case Kind::InvalidByte: return fmt::format("InvalidByte({}, {})", offset, byte);
    case Kind::InvalidLength: return "InvalidLength";
    case Kind::InvalidLastSymbol: return fmt::format("InvalidLastSymbol({}, {})", offset, byte);
  }
  // Reached only when kind holds a value outside the three enumerators.
  return "InvalidLength";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t take = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t bits = std::uint32_t{bytes[i]} << 16;
    if (take > 1) bits |= std::uint32_t{bytes[i + 1]} << 8;
    if (take > 2) bits |= bytes[i + 2];
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of n bytes gives n + 1 symbols and the rest is padding: "hi" makes bits 0x686900,
      // so values 26, 6, 36 ("aGk") and one "=".
      out.push_back(k <= take ? ALPHABET[(bits >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t padding = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b == '=') {
      // Padding fills the last one or two places, and nothing else follows it.
      if (padding == 0 && (i + 2 < n || text.substr(i).find_first_not_of('=') != std::string_view::npos)) {
        return std::unexpected(Base64Error{Base64Error::Kind::InvalidByte, i, b});
      }
      ++padding;
      continue;
    }
    if (DECODE[b] == NOT_BASE64) return std::unexpected(Base64Error{Base64Error::Kind::InvalidByte, i, b});
  }
  if (n % 4 != 0) return std::unexpected(Base64Error{Base64Error::Kind::InvalidLength});
  std::vector<std::uint8_t> out;
  out.reserve(n / 4 * 3);
  for (std::size_t i = 0; i < n; i += 4) {
    // The checks above leave padding in the last group only, with at least two symbols before it.
    const std::size_t symbols = i + 4 == n ? 4 - padding : 4;
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      bits = (bits << 6) | (k < symbols ? DECODE[static_cast<std::uint8_t>(text[i + k])] : 0u);
    }
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (symbols >= 3) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (symbols == 4) out.push_back(static_cast<std::uint8_t>(bits));
    // The last symbol's bits past the last whole byte must be zero.
    const std::uint32_t spare = symbols == 2 ? 0xFFFFu : symbols == 3 ? 0xFFu : 0u;
    // "aGl=" gives bits 0x686940; under the mask 0xFF the leftover 0x40 remains, so the text is
    // refused although "hi" was already appended to out.
    if ((bits & spare) != 0) {
      const std::size_t at = i + symbols - 1;
      const auto symbol = static_cast<std::uint8_t>(text[at]);
      return std::unexpected(Base64Error{Base64Error::Kind::InvalidLastSymbol, at, symbol});
    }
  }
  return out;
}

}  // namespace tessera::common
