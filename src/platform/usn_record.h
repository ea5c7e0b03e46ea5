// The published layouts of the NTFS change-journal interface, as the volume
// layer writes them and the journal reader reads them. All fields little-endian.
//
// Output buffer of the enumeration (FSCTL_ENUM_USN_DATA):
//   0  u64  file reference at which the next call continues
//   8  USN_RECORD_V2 records, back to back
//
// USN_RECORD_V2, at a record offset t:
//   t+0   u32  RecordLength        whole record, a multiple of 8
//   t+4   u16  MajorVersion        2
//   t+6   u16  MinorVersion        0
//   t+8   u64  FileReferenceNumber
//   t+16  u64  ParentFileReferenceNumber
//   t+24  s64  Usn
//   t+32  s64  TimeStamp
//   t+40  u32  Reason
//   t+44  u32  SourceInfo
//   t+48  u32  SecurityId
//   t+52  u32  FileAttributes      0x10: a directory
//   t+56  u16  FileNameLength      in bytes
//   t+58  u16  FileNameOffset      from t; 60 for records written here
//   t+60  FileName                 UTF-16LE, not NUL-terminated
//
// Example: the file "a" (reference 0x20, in folder 5) is the 64 bytes
//   40 00 00 00 02 00 00 00  20 00 00 00 00 00 00 00  05 00 00 00 00 00 00 00
//   00 ... (Usn, TimeStamp, Reason, SourceInfo, SecurityId: 28 zero bytes) ...
//   00 00 00 00 02 00 3c 00  61 00 00 00
// (FileAttributes 0, FileNameLength 2, FileNameOffset 60, "a", 2 bytes of padding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace trovia::platform {

inline constexpr std::size_t kEnumContinuationSize = 8;
inline constexpr std::size_t kUsnRecordHeaderSize = 60;

inline constexpr std::size_t kUsnRecordLengthOffset = 0;
inline constexpr std::size_t kUsnMajorVersionOffset = 4;
inline constexpr std::size_t kUsnFileReferenceOffset = 8;
inline constexpr std::size_t kUsnParentReferenceOffset = 16;
inline constexpr std::size_t kUsnFileAttributesOffset = 52;
inline constexpr std::size_t kUsnFileNameLengthOffset = 56;
inline constexpr std::size_t kUsnFileNameOffsetOffset = 58;

inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
// The error code that ends an enumeration (ERROR_HANDLE_EOF).
inline constexpr int kErrorHandleEof = 38;

// The fields a record is written with.
struct UsnRecordFields {
  std::uint64_t file_reference = 0;
  std::uint64_t parent_reference = 0;
  std::uint32_t file_attributes = 0;
  std::string_view name_utf16le;  // the name's UTF-16LE bytes
};

// Bytes a record with a name of `name_bytes` takes, padding included.
constexpr std::size_t usn_record_size(std::size_t name_bytes) {
  return (kUsnRecordHeaderSize + name_bytes + 7) / 8 * 8;
}

// Writes one record at the start of `out`, which holds at least
// usn_record_size(name bytes) bytes, and returns its length.
std::size_t encode_usn_record(std::span<std::uint8_t> out, const UsnRecordFields& fields);

}  // namespace trovia::platform
