// The memory one file's extraction may hold for what it builds: the text, the
// shared-string list of a workbook and the XML reader's stacks of open tags,
// all members of the file together. Each grows only after taking its bytes
// here, so a small package cannot expand past the limit, however its parts
// refer to one another. The member being read is bounded on its own (the
// member limit).
//
// Once a take is refused the budget stays spent: the extraction stops and gives
// one warning and an empty text.
#pragma once

#include <cstdint>

namespace trovia::idx_store::content_extraction {

class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t limit) noexcept : limit_(limit) {}

  // Takes `bytes`; false, taking nothing, when that would pass the limit.
  bool take(std::uint64_t bytes) noexcept {
    if (spent_ || bytes > limit_ - used_) {
      spent_ = true;
      return false;
    }
    used_ += bytes;
    return true;
  }
  // Returns bytes taken before, once what they paid for is freed.
  void give_back(std::uint64_t bytes) noexcept { used_ -= bytes < used_ ? bytes : used_; }

  // Whether a take was refused.
  bool spent() const noexcept { return spent_; }
  std::uint64_t limit() const noexcept { return limit_; }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  bool spent_ = false;
};

}  // namespace trovia::idx_store::content_extraction
