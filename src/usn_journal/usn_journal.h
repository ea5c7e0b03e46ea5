// The change-journal reader: enumerates every entry of a volume in bulk through
// the volume layer (src/platform/usn_volume.h) and builds each entry's full path
// from the flat list of (reference, parent reference, name) records.
//
// A buffer of the enumeration is read as follows (layout in
// src/platform/usn_record.h), starting at offset 8, while a whole 60-byte header
// fits in the returned bytes:
//   1. RecordLength 0, or larger than the bytes left: the rest of the buffer is
//      not walked (the enumeration goes on from the buffer's continuation);
//   2. FileNameLength 0, or a name reaching past the returned bytes: that record
//      alone is skipped, uncounted;
//   3. the name, UTF-16LE, every unpaired surrogate as U+FFFD; "." and ".." are
//      skipped, uncounted;
//   4. otherwise the entry is kept and counted (and counted as a directory when
//      FileAttributes has 0x10).
// The enumeration ends when the volume answers error 38; any other error drops
// everything read and is returned as text.
//
// Paths: the root (reference 5 or 0x0005000000000005) is the volume's root
// prefix, the mount point without its trailing "/" ("" for "/"); every other
// entry is its parent's path, "/" and its name. A parent missing from the map
// counts as the root, and so does a parent chain that comes back on itself.
//
// Concurrency: the functions run on the calling thread and share nothing; a
// reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/platform/usn_volume.h"

namespace trovia::usn_journal {

inline constexpr std::string_view kLogTarget = "trovia::usn_journal";
inline constexpr std::size_t kEnumBufferSize = 1 << 20;
inline constexpr std::int32_t kProgressInterval = 10'000;

// One entry of the volume.
struct UsnEntry {
  std::string name;
  std::string full_path;  // built after the enumeration
  std::string extension;  // files only: after the last "."; empty without one
  std::uint64_t file_ref = 0;
  std::uint64_t parent_ref = 0;
  bool is_dir = false;
  friend bool operator==(const UsnEntry&, const UsnEntry&) = default;
};

// An open volume. Destroying the reader closes the volume.
struct UsnJournalReader {
  std::string volume_path;  // the mount point, as given
  std::unique_ptr<platform::UsnVolume> volume_handle;
};

// What the path builder knows of a reference; the name points into the entry
// list the map was built from.
struct UsnRefEntry {
  std::string_view name;
  std::uint64_t parent_ref = 0;
  bool is_dir = false;
};
using UsnRefMap = std::unordered_map<std::uint64_t, UsnRefEntry>;

// Opens the volume mounted at `mount_point`; the error is
// "打开卷 {} 失败: {} (需要管理员权限)" with the mount point and the system's code.
std::expected<UsnJournalReader, std::string> open_usn_volume(const std::string& mount_point);

// Every entry of the volume in enumeration order, paths built.
std::expected<std::vector<UsnEntry>, std::string> read_usn_journal(UsnJournalReader& reader);

// The counters of an enumeration.
struct UsnCounts {
  std::int32_t total = 0;
  std::int32_t directories = 0;
};

// Appends the entries of one enumeration buffer (its first `returned` bytes,
// continuation included), as described above.
void parse_usn_buffer(std::span<const std::uint8_t> returned, std::vector<UsnEntry>& entries, UsnCounts& counts);

// The extension of an entry: for a file the text after the last "." of its
// name (empty when there is none or the name ends with it), for a folder empty.
std::string usn_extension(std::string_view name, bool is_dir);

// The full path of reference `reference`; `root` stands for the volume's root.
std::string build_usn_path(std::uint64_t reference, const UsnRefMap& map, std::string_view root);

// The root prefix of a mount point: without its trailing "/".
std::string usn_root_prefix(std::string_view mount_point);

}  // namespace trovia::usn_journal
