/*
 * Turns sinks that may accept only part of a buffer into complete writes by looping over the rest.
 * The fixed-width integer writers build their bytes on the stack and go through the virtual
 * write_all, so a sink's own override applies.
 */
#include "tessera/common/write.h"

#include "tessera/common/endian.h"

namespace tessera::common {

IoResult<void> Write::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) {
      if (n.error().kind() == IoErrorKind::Interrupted) continue;
      return std::unexpected(std::move(n.error()));
    }
    // Without this a sink that accepts nothing would keep the loop running forever.
    if (*n == 0) return std::unexpected(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
    bytes = bytes.subspan(std::min(*n, bytes.size()));
  }
  return {};
}

IoResult<std::size_t> Write::write_vectored(std::span<const std::span<const std::uint8_t>> buffers) {
  for (const auto& b : buffers) {
    // One write call, which may be partial: the caller must go on from the returned count.
    if (!b.empty()) return write(b);
  }
  return write({});
}

IoResult<void> Write::write_u16_le(std::uint16_t v) {
  std::uint8_t b[2];
  store_u16_le(b, v);
  return write_all(std::span<const std::uint8_t>(b, 2));
}
IoResult<void> Write::write_u32_le(std::uint32_t v) {
  std::uint8_t b[4];
  store_u32_le(b, v);
  return write_all(std::span<const std::uint8_t>(b, 4));
}
IoResult<void> Write::write_u64_le(std::uint64_t v) {
  std::uint8_t b[8];
  store_u64_le(b, v);
  return write_all(std::span<const std::uint8_t>(b, 8));
}

}  // namespace tessera::common
