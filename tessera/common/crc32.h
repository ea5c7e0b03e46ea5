// CRC-32 of IEEE 802.3 (CRC-32/ISO-HDLC, the one zlib computes), incremental.
//
//   Crc32 crc;  crc.update(a);  crc.update(b);  crc.finalize() == crc32_of(a + b)
//
// Where the processor has carry-less multiplication (checked when a state is
// made), inputs of 128 bytes or more are folded 64 bytes at a time; otherwise a
// table-driven method runs. Both give the same value. With 512-bit carry-less
// multiplication, inputs of 1 KiB or more are folded 256 bytes at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tessera::common {

class Crc32 {
 public:
  Crc32();
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // The CRC of every byte given so far (the state is kept; more may follow).
  std::uint32_t finalize() const { return crc_; }

 private:
  std::uint32_t crc_ = 0;
  bool clmul_;
  bool wide_clmul_;
};

// Whether inputs of 1 KiB or more take 512-bit registers (AVX-512 with VPCLMULQDQ).
bool crc32_uses_wide_clmul();

// Whether this processor takes the carry-less multiplication path.
bool crc32_uses_clmul();
// The table-driven CRC alone (a reference for tests and benchmarks).
std::uint32_t crc32_table_only(std::span<const std::uint8_t> bytes);

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);
inline std::uint32_t crc32_of(std::string_view text) {
  return crc32_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace tessera::common
