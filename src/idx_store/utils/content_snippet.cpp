/*
 * Cuts an excerpt from a text around the first keyword word that occurs in it. The content is
 * decoded twice, as stored and lowercased: the search runs over the lowercased characters, and the
 * index found is turned into byte positions through the stored text's offsets. The helpers keep no
 * state between calls.
 */
#include "src/idx_store/utils/content_snippet.h"

#include <algorithm>
#include <vector>

#include "src/idx_store/utils/text.h"
#include "tessera/core/utf8.h"
#include "tessera/tokenizer/unicode.h"

namespace trovia::idx_store::utils {

namespace {

// The characters of `text` with the byte offset of each, plus one final offset
// (the text's length). Ill-formed bytes count as one character each stretch.
struct Chars {
  std::vector<char32_t> code_points;
  std::vector<std::size_t> offsets;
};

Chars decode_chars(std::string_view text) {
  Chars out;
  out.code_points.reserve(text.size());
  out.offsets.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, n] = tessera::core::decode_utf8(text, i);
    // A negative result stands for ill-formed input; storing U+FFFD keeps code_points and offsets
    // in step.
    out.code_points.push_back(cp >= 0 ? static_cast<char32_t>(cp) : U'\uFFFD');
    out.offsets.push_back(i);
    i += n;
  }
  // Makes offsets[count] valid, so a window reaching the end needs no special case.
  out.offsets.push_back(text.size());
  return out;
}

std::vector<char32_t> lowercase_chars(std::string_view text) {
  return decode_chars(unicode_lowercase(text)).code_points;
}

}  // namespace

std::optional<std::string> make_content_snippet(std::string_view content, std::string_view keyword) {
  if (keyword.empty()) return std::nullopt;
  const std::vector<std::string_view> words = split_white_space(keyword);
  if (words.empty()) return std::nullopt;
  const Chars chars = decode_chars(content);
  const std::vector<char32_t> lowered = lowercase_chars(content);
  const std::size_t count = chars.code_points.size();
  for (std::string_view word : words) {
    const std::vector<char32_t> needle = lowercase_chars(word);
    auto found = std::search(lowered.begin(), lowered.end(), needle.begin(), needle.end());
    if (found == lowered.end()) continue;
    const std::size_t p = static_cast<std::size_t>(found - lowered.begin());
    const std::size_t start = p < kSnippetLead ? 0 : p - kSnippetLead;
    if (start >= count) return std::nullopt;
    // With 300 characters and p = 100, start is 95 and end 245, so both ellipses are added.
    const std::size_t end = std::min(start + kSnippetLength, count);
    std::string_view window = content.substr(chars.offsets[start], chars.offsets[end] - chars.offsets[start]);
    window = trim_white_space(window);
    if (window.empty()) return std::nullopt;
    std::string snippet;
    snippet.reserve(window.size() + 6);
    // At p = 5 the window starts at 0 and nothing was cut, hence the strict comparison.
    if (p > kSnippetLead) snippet += "...";
    snippet += window;
    if (start + kSnippetLength < count) snippet += "...";
    return snippet;
  }
  return std::nullopt;
}

}  // namespace trovia::idx_store::utils
