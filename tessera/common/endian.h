// Unaligned fixed-width loads and stores in little- and big-endian order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tessera::common {

// Copying through memcpy lets p have any alignment and avoids aliasing trouble; sizeof(T) bytes
// must be readable there. The bytes 01 02 03 04 load as 0x04030201 for a 32-bit T.
template <typename T>
inline T load_le(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}
// The same four bytes load here as 0x01020304.
template <typename T>
inline T load_be(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}
// v is a by-value copy, so swapping it leaves the caller's variable alone.
template <typename T>
inline void store_le(void* p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
}
template <typename T>
inline void store_be(void* p, T v) {
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
}

inline std::uint16_t load_u16_le(const void* p) { return load_le<std::uint16_t>(p); }
inline std::uint32_t load_u32_le(const void* p) { return load_le<std::uint32_t>(p); }
inline std::uint64_t load_u64_le(const void* p) { return load_le<std::uint64_t>(p); }
inline std::uint32_t load_u32_be(const void* p) { return load_be<std::uint32_t>(p); }
inline std::uint64_t load_u64_be(const void* p) { return load_be<std::uint64_t>(p); }
// The fixed parameter type sets the width: store_u16_le(p, 5) writes two bytes, whereas
// store_le(p, 5) would deduce int and write sizeof(int).
inline void store_u16_le(void* p, std::uint16_t v) { store_le(p, v); }
inline void store_u32_le(void* p, std::uint32_t v) { store_le(p, v); }
inline void store_u64_le(void* p, std::uint64_t v) { store_le(p, v); }
inline void store_u32_be(void* p, std::uint32_t v) { store_be(p, v); }
inline void store_u64_be(void* p, std::uint64_t v) { store_be(p, v); }

// Appends v to a byte vector.
template <typename T>
inline void append_le(std::vector<std::uint8_t>& out, T v) {
  // The old size is kept as an offset because resize may move the buffer; data() is read
  // afterwards for the same reason.
  const auto n = out.size();
  out.resize(n + sizeof v);
  store_le(out.data() + n, v);
}

}  // namespace tessera::common
