#include "tessera/common/crc32.h"

#include <zlib.h>

#include <climits>

namespace tessera::common {

void Crc32::update(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  // zlib takes the length as uInt; feed huge inputs in pieces.
  while (n > 0) {
    const std::size_t chunk = n < (1u << 30) ? n : (1u << 30);
    crc_ = static_cast<std::uint32_t>(::crc32(crc_, p, static_cast<uInt>(chunk)));
    p += chunk;
    n -= chunk;
  }
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  Crc32 crc;
  crc.update(bytes);
  return crc.finalize();
}

}  // namespace tessera::common
