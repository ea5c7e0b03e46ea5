// A volume opened for its change journal: the two device requests the journal
// reader makes, in place of CreateFileW and DeviceIoControl.
//
// On Linux a volume is a mounted file system, named by its mount point. The
// journal query answers the device number as the journal id; the enumeration
// scans the whole file system below the mount point (several threads, staying
// on its device, links not followed, nothing skipped) once, at the call that
// starts from reference 0, and hands the result out in the published buffer
// layout (src/platform/usn_record.h), ordered by reference:
//   - file reference = the entry's inode, parent reference = its folder's inode;
//   - the mount point itself is reference 5, written as a record named "."
//     whose parent is 5; an entry whose own inode is 5 or 0x0005000000000005
//     carries that inode with bit 63 set, so that it cannot pass for the root;
//   - attribute 0x10 for folders, 0 otherwise; names in UTF-16LE (bytes that
//     are not UTF-8 become U+FFFD);
//   - records of one reference (hard links) never straddle two buffers;
//   - once every record was handed out, the call fails with error 38.
//
// Concurrency: one volume is used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace trovia::platform {

// The reference of the root folder, and its long form (record 5, sequence 5).
inline constexpr std::uint64_t kRootFileReference = 5;
inline constexpr std::uint64_t kRootFileReferenceLong = 0x0005000000000005ULL;

// The answer of the journal query (USN_JOURNAL_DATA_V0: UsnJournalID at offset 0,
// NextUsn at offset 16; the other fields are not used).
struct UsnJournalData {
  std::uint64_t usn_journal_id = 0;
  std::int64_t next_usn = 0;
};

// The input of the enumeration (MFT_ENUM_DATA_V0).
struct MftEnumData {
  std::uint64_t start_file_reference_number = 0;
  std::int64_t low_usn = 0;
  std::int64_t high_usn = 0;
};

class UsnVolume {
 public:
  virtual ~UsnVolume() = default;
  // FSCTL_QUERY_USN_JOURNAL; the error is the system's error code.
  virtual std::expected<UsnJournalData, int> query_usn_journal() = 0;
  // FSCTL_ENUM_USN_DATA into `out`: the number of bytes written, or the error
  // code (38 when nothing is left).
  virtual std::expected<std::uint32_t, int> enum_usn_data(const MftEnumData& in, std::span<std::uint8_t> out) = 0;
};

// Opens the volume mounted at `mount_point`; the error is the system's error code.
std::expected<std::unique_ptr<UsnVolume>, int> open_volume(const std::string& mount_point);

}  // namespace trovia::platform
