// The entry point every fuzz target defines, and a cursor over its input that
// splits off the few parameters a target needs before the bytes it decodes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tessera::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  // The next byte, or 0 once the input is exhausted.
  std::uint8_t take_u8() {
    if (rest_.empty()) return 0;
    const std::uint8_t b = rest_.front();
    rest_ = rest_.subspan(1);
    return b;
  }
  // The next bytes as a little-endian integer (missing bytes count as 0).
  std::uint64_t take_le(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(take_u8()) << (8 * i);
    return v;
  }
  // The next `n` bytes, or fewer when the input ends first.
  std::span<const std::uint8_t> take_bytes(std::size_t n) {
    const auto out = rest_.first(std::min(n, rest_.size()));
    rest_ = rest_.subspan(out.size());
    return out;
  }
  std::vector<std::uint8_t> rest_vec() const { return {rest_.begin(), rest_.end()}; }
  std::string_view rest_text() const { return {reinterpret_cast<const char*>(rest_.data()), rest_.size()}; }

 private:
  std::span<const std::uint8_t> rest_;
};

}  // namespace tessera::fuzz
