// The pinyin table, generated at build time from the Unihan kMandarin readings
// (gen/pinyin_table_gen.cpp) and looked up through pinyin.h.
//
// Spellings are plain (no tone marks, "ü" kept), numbered 1..kSpellingCount in
// sorted order and stored back to back in kSpellings: spelling k is the bytes
// [kSpellingEnds[k - 1], kSpellingEnds[k]). Number 0 means "no reading".
//
//   kSpellings     "a" "ai" "an" ... "lü" ... "zuo"
//   kSpellingEnds  0, 1, 3, 5, ...                      (kSpellingCount + 1 ends)
//
// A character's number comes from one of two arrays:
//   kDense[c - 0x3000]          for U+3000 <= c < U+A000 (〇, CJK Extension A, the
//                               unified ideographs): one number per code point;
//   kSparseCodePoints/Spellings for every other character with a reading (the
//                               compatibility ideographs, the supplementary planes),
//                               sorted by code point, searched by bisection.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trovia::idx_store::tokenization::pinyin_table {

inline constexpr std::uint32_t kDenseBegin = 0x3000;
inline constexpr std::uint32_t kDenseEnd = 0xA000;

extern const char kSpellings[];
extern const std::uint32_t kSpellingEnds[];
extern const std::size_t kSpellingCount;
extern const std::uint16_t kDense[kDenseEnd - kDenseBegin];
extern const std::uint32_t kSparseCodePoints[];
extern const std::uint16_t kSparseSpellings[];
extern const std::size_t kSparseCount;

}  // namespace trovia::idx_store::tokenization::pinyin_table
