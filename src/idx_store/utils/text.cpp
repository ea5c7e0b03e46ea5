/*
 * Scans UTF-8 text for white space, lowercases it, finds extensions and does arithmetic that stops
 * at the maximum. Trimming and splitting step by whole decoded characters, so a cut never falls
 * inside a well-formed one. Both return views into the caller's text, which must outlive them.
 */
#include "src/idx_store/utils/text.h"

#include <cstdint>
#include <limits>

#include "tessera/core/utf8.h"
#include "tessera/query_grammar/char_class.h"
#include "tessera/tokenizer/unicode.h"

namespace trovia::idx_store::utils {

namespace {

// The byte length of the white-space character at `i`, or 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t i) noexcept {
  auto [cp, n] = tessera::core::decode_utf8(text, i);
  // A negative code point is no character, so it counts as text and not as white space.
  return cp >= 0 && tessera::query_grammar::is_whitespace(static_cast<char32_t>(cp)) ? n : 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = white_space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  // Marks the end of the last character that is not white space. For " a b ", begin is 1 and end
  // goes to 2, then 4, giving "a b"; for blank text it stays at begin and the result is empty.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    std::size_t n = white_space_at(text, i);
    if (n == 0) {
      n = tessera::core::decode_utf8(text, i).length;
      end = i + n;
    }
    i += n;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    std::size_t n = white_space_at(text, i);
    if (n == 0) {
      i += tessera::core::decode_utf8(text, i).length;
      continue;
    }
    // With two spaces in a row, i equals start at the second, so no empty piece is added.
    if (i > start) pieces.push_back(text.substr(start, i - start));
    i += n;
    start = i;
  }
  // The last piece has no white space after it to close it.
  if (i > start) pieces.push_back(text.substr(start, i - start));
  return pieces;
}

std::string unicode_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  tessera::tokenizer::unicode::append_lowercase(text, out);
  return out;
}

std::string_view record_extension(std::string_view path) noexcept {
  std::size_t start = path.find_last_of('/');
  // Only "/" separates components: "a.b/c" has no extension, but "a.b\c" would give "b\c".
  std::string_view name = start == std::string_view::npos ? path : path.substr(start + 1);
  if (name == "..") return {};
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t product;
  // The builtin returns true when the exact product does not fit; the wrapped value in product is
  // then dropped.
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint64_t>::max();
  return sum;
}

}  // namespace trovia::idx_store::utils
