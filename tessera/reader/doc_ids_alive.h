// The alive document numbers of a segment, in ascending order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "tessera/common/alive_bitset.h"

namespace tessera::reader {

class DocIdsAlive {
 public:
  // Every document of 0..max_doc-1.
  explicit DocIdsAlive(std::uint32_t max_doc) : next_(0), end_(max_doc) {}
  // The set bits of `alive` (never at or above its max value).
  explicit DocIdsAlive(std::shared_ptr<const common::AliveBitSet> alive)
      : alive_(std::move(alive)), bits_(alive_->iter_alive()), remaining_(alive_->num_alive_docs()) {}

  std::optional<std::uint32_t> next();
  // Steps over `n` documents, then gives the next one.
  std::optional<std::uint32_t> nth(std::uint64_t n);
  // At most this many documents remain.
  std::uint64_t upper_bound() const noexcept;

 private:
  std::shared_ptr<const common::AliveBitSet> alive_;
  std::optional<common::AliveBitSet::Iterator> bits_;
  std::uint64_t remaining_ = 0;  // with an alive set
  std::uint32_t next_ = 0;       // without one
  std::uint32_t end_ = 0;
};

}  // namespace tessera::reader
