/*
 * Folds the values of the listed documents into running bounds, so that the result for one segment
 * can be passed in for the next.
 */
#include "tessera/fastfield/merge_sources.h"

#include <algorithm>

namespace tessera::fastfield {

// Without documents the given bounds come back unchanged.
std::pair<std::uint64_t, std::uint64_t> widen_min_max(const FastFieldReader& reader,
                                                      std::span<const std::uint32_t> docs, std::uint64_t min_value,
                                                      std::uint64_t max_value) {
  for (const auto doc : docs) {
    const auto v = reader.get_val(doc);
    min_value = std::min(min_value, v);
    max_value = std::max(max_value, v);
  }
  return {min_value, max_value};
}

}  // namespace tessera::fastfield
