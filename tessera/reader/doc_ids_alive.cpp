/*
 * Iterates by a plain counter or, when alive_ is set, by its bits; next() and nth() advance one
 * shared position that never moves back.
 */
#include "tessera/reader/doc_ids_alive.h"

namespace tessera::reader {

std::optional<std::uint32_t> DocIdsAlive::next() {
  if (alive_) {
    const std::uint32_t max_value = alive_->max_value();
    while (remaining_ > 0) {
      auto doc = bits_->next();
      if (!doc || *doc >= max_value) {
        // Zeroing the count makes upper_bound() give 0 and later calls end without touching the
        // iterator.
        remaining_ = 0;
        break;
      }
      --remaining_;
      return doc;
    }
    return std::nullopt;
  }
  if (next_ >= end_) return std::nullopt;
  return next_++;
}

std::optional<std::uint32_t> DocIdsAlive::nth(std::uint64_t n) {
  if (!alive_) {
    // Checked before adding, so next_ cannot wrap or pass end_: from next_ 2 with end_ 5, n = 2
    // gives 4 and n = 3 ends.
    if (n >= static_cast<std::uint64_t>(end_ - next_)) {
      next_ = end_;
      return std::nullopt;
    }
    next_ += static_cast<std::uint32_t>(n);
    return next();
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!next()) return std::nullopt;
  }
  return next();
}

std::uint64_t DocIdsAlive::upper_bound() const noexcept {
  return alive_ ? remaining_ : static_cast<std::uint64_t>(end_ - next_);
}

}  // namespace tessera::reader
