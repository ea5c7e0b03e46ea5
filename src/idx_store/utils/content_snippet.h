// The content snippet of a result: a window of a file's stored text around the
// first place where one of the typed keyword's words occurs.
//
//   1. The keyword is cut at runs of Unicode white space; no word, no snippet.
//   2. The content C and its lowercased form L are taken as characters (Unicode
//      scalar values); every position counts characters.
//   3. For each word in keyword order, lowercased to W: the first position p of W
//      in L. The first word found decides; later words are not tried.
//   4. The window runs from s = max(p - 5, 0) for 150 characters of C (fewer at
//      the end), trimmed of white space; "..." leads when p >= 6 and trails when
//      s + 150 < |C|. A window that trims to nothing gives no snippet.
//
//   content "Hello World", keyword "world"  ->  "...ello World"
//
// The match is found in L and its position applied to C, so the snippet keeps
// the stored letters. Lowercasing can lengthen the text (İ gives two
// characters), so p may lie past the end of C: then there is no snippet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trovia::idx_store::utils {

inline constexpr std::size_t kSnippetLead = 5;
inline constexpr std::size_t kSnippetLength = 150;

std::optional<std::string> make_content_snippet(std::string_view content, std::string_view keyword);

}  // namespace trovia::idx_store::utils
