// SegmentId: the 128-bit identifier of a segment, a random UUID of version 4.
//
// Text forms of the 16 bytes b0..b15 (hex digits lower case, high nibble first):
//   long   "b0b1b2b3-b4b5-b6b7-b8b9-b10..b15"  (36 characters, in meta.json)
//   short  the same 32 digits without hyphens    (in file names)
//   debug  Seg("b0b1b2b3")                       (the first 8 digits)
//
// Parsing accepts 32 digits, the 36-character form, or "urn:uuid:" followed by it,
// in either case.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tessera/core/error.h"

namespace tessera::index {

class SegmentId {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr SegmentId() = default;
  constexpr explicit SegmentId(const Bytes& bytes) : bytes_(bytes) {}

  // A fresh random identifier (RFC 4122 version 4) from the operating system's
  // random source.
  static IoResult<SegmentId> generate_random();
  // The version-4 identifier made of these 16 random bytes.
  static SegmentId from_random_bytes(Bytes random);

  // The identifier of one of the three text forms; the error message is the reason.
  static std::expected<SegmentId, std::string> parse(std::string_view text);

  const Bytes& bytes() const noexcept { return bytes_; }
  std::string uuid_string() const;  // long form
  std::string short_uuid_string() const;  // short form

  // Seg("0a1b2c3d")
  void debug_to(std::string& out) const;

  // Byte order, which is the order of the 16 bytes as one big-endian number.
  friend constexpr auto operator<=>(const SegmentId&, const SegmentId&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace tessera::index

template <>
struct std::hash<tessera::index::SegmentId> {
  std::size_t operator()(const tessera::index::SegmentId& id) const noexcept {
    std::uint64_t h = 0;
    for (std::uint8_t b : id.bytes()) h = h * 0x100000001b3ull ^ b;
    return static_cast<std::size_t>(h);
  }
};
