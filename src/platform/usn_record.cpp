/*
 * Serialises one change-journal record into a caller's buffer: fixed header, name, then zero
 * padding up to a multiple of 8.
 */
#include "src/platform/usn_record.h"

#include <cstring>

#include "tessera/common/endian.h"

namespace trovia::platform {

std::size_t encode_usn_record(std::span<std::uint8_t> out, const UsnRecordFields& f) {
  namespace c = tessera::common;
  const std::size_t length = usn_record_size(f.name_utf16le.size());
  // Clearing the whole length first zeroes the fields not stored below and the padding. A 6-byte
  // name gives (60 + 6 + 7) / 8 * 8 = 72 bytes, the last 6 of them padding.
  std::memset(out.data(), 0, length);
  c::store_u32_le(out.data() + kUsnRecordLengthOffset, static_cast<std::uint32_t>(length));
  c::store_u16_le(out.data() + kUsnMajorVersionOffset, 2);
  c::store_u64_le(out.data() + kUsnFileReferenceOffset, f.file_reference);
  c::store_u64_le(out.data() + kUsnParentReferenceOffset, f.parent_reference);
  c::store_u32_le(out.data() + kUsnFileAttributesOffset, f.file_attributes);
  c::store_u16_le(out.data() + kUsnFileNameLengthOffset, static_cast<std::uint16_t>(f.name_utf16le.size()));
  c::store_u16_le(out.data() + kUsnFileNameOffsetOffset, static_cast<std::uint16_t>(kUsnRecordHeaderSize));
  std::memcpy(out.data() + kUsnRecordHeaderSize, f.name_utf16le.data(), f.name_utf16le.size());
  return length;
}

}  // namespace trovia::platform
