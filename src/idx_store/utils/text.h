// Text helpers of the searches: Unicode white space (the White_Space property),
// Unicode lowercasing (full mapping, no language rules) and the extension rule
// of result records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trovia::idx_store::utils {

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text) noexcept;

// The pieces of `text` between runs of Unicode white space; none are empty.
std::vector<std::string_view> split_white_space(std::string_view text);

// `text` lowercased character by character (full mapping: one capital may give
// several characters); ill-formed bytes are copied.
std::string unicode_lowercase(std::string_view text);

// The extension of a record: the text after the last "." of the last component
// of `path`; empty for a component without ".", one whose only "." is its first
// character, and "..".
//   "a/b.PDF" -> "PDF"   "a/.tmp" -> ""   "a/tmp" -> ""   "a/x.tar.gz" -> "gz"   "a/b." -> ""
std::string_view record_extension(std::string_view path) noexcept;

// `a` × `b`, or the largest 64-bit value when the product does not fit.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept;
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept;

}  // namespace trovia::idx_store::utils
