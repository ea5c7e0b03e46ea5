// CRC-32 of IEEE 802.3 (CRC-32/ISO-HDLC, the one zlib computes), incremental.
//
//   Crc32 crc;  crc.update(a);  crc.update(b);  crc.finalize() == crc32_of(a + b)
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tessera::common {

class Crc32 {
 public:
  Crc32() = default;
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // The CRC of every byte given so far (the state is kept; more may follow).
  std::uint32_t finalize() const { return crc_; }

 private:
  std::uint32_t crc_ = 0;
};

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);
inline std::uint32_t crc32_of(std::string_view text) {
  return crc32_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace tessera::common
