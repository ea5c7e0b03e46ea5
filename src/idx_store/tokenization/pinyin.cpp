/*
 * Turns a character into a spelling number and the number into a slice of one shared string, so a
 * lookup allocates nothing.
 */
#include "src/idx_store/tokenization/pinyin.h"

#include <algorithm>
#include <cstdint>

#include "src/idx_store/tokenization/pinyin_table.h"
#include "tessera/core/check.h"

namespace trovia::idx_store::tokenization {

std::string_view pinyin_of(char32_t c) noexcept {
  namespace t = pinyin_table;
  std::uint16_t number = 0;
  if (c >= t::kDenseBegin && c < t::kDenseEnd) {
    number = t::kDense[c - t::kDenseBegin];
  } else {
    const std::uint32_t* end = t::kSparseCodePoints + t::kSparseCount;
    const std::uint32_t* it = std::lower_bound(t::kSparseCodePoints, end, static_cast<std::uint32_t>(c));
    if (it != end && *it == c) number = t::kSparseSpellings[it - t::kSparseCodePoints];
  }
  if (number == 0) return {};
  TESSERA_CHECK(number <= t::kSpellingCount, "pinyin table: spelling number out of range");
  // Zero has already returned, so number - 1 cannot wrap. Number 2 starts at ends[1] = 1 and stops
  // at ends[2] = 3, giving "ai".
  std::uint32_t begin = t::kSpellingEnds[number - 1];
  return {t::kSpellings + begin, t::kSpellingEnds[number] - begin};
}

}  // namespace trovia::idx_store::tokenization
