// The local drives as the operating system reports them, behind an interface so
// that the drive list can be computed over a fixed set in tests.
//
// On Windows a drive is a letter root ("D:/"). On Linux a drive is the mount
// point of a local block-device file system, written with a trailing slash
// ("/home/", "/media/u/stick/"); "/" is always present and plays the part of C:.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovia::platform {

// The kinds of the Windows drive-type query, with the same numbers.
enum class DriveType : int {
  Unknown = 0,
  NoRootDir = 1,  // vanished between listing and asking
  Removable = 2,
  Fixed = 3,
  Remote = 4,
  CdRom = 5,
  RamDisk = 6,
};

// The kinds of drive the program indexes: fixed and removable disks (not
// network shares, optical media or RAM disks).
inline bool is_indexed_drive_type(DriveType type) {
  return type == DriveType::Removable || type == DriveType::Fixed;
}

struct Drive {
  std::string root;  // forward slashes, ends in "/"
  DriveType type = DriveType::Unknown;
};

class DriveProvider {
 public:
  virtual ~DriveProvider() = default;
  // Every drive present, in the order the system reports them.
  virtual std::vector<Drive> drives() const = 0;
};

// The environment variable that replaces the drive list (Linux): the roots to
// crawl and watch, separated by ":" as in PATH, for example
//   TROVIA_DRIVE_ROOTS=/home/u/:/media/u/stick
// Each non-empty item is one Fixed drive, a "/" added when it has none; relative
// items are left out. Set and non-empty, it is the whole list ("/" is then not
// added). Read once, at the first call of system_drive_provider().
inline constexpr std::string_view kDriveRootsVariable = "TROVIA_DRIVE_ROOTS";

// The provider of this machine (or of the override above).
const DriveProvider& system_drive_provider();

}  // namespace trovia::platform

namespace trovia::platform {

// Linux: the mounts of /proc/self/mountinfo whose file system lives on a block
// device (as sysfs shows it), one drive per mounted file system.
//   - a mount of a subtree of a file system that is also mounted whole, a second
//     mount of the same subtree, and a mount point that is not a folder (a file
//     bound over another) are left out;
//   - the type comes from sysfs: ram and zram devices are RamDisk, read-only
//     media file systems (iso9660, udf, squashfs) are CdRom, a disk whose
//     "removable" attribute is 1 is Removable, any other Fixed;
//   - "/" is always reported, as Fixed, whatever it is mounted from.
// The two paths are parameters so that tests can run it over fixture files.
class MountInfoDriveProvider : public DriveProvider {
 public:
  explicit MountInfoDriveProvider(std::string mountinfo_path = "/proc/self/mountinfo",
                                  std::string sysfs_root = "/sys")
      : mountinfo_path_(std::move(mountinfo_path)), sysfs_root_(std::move(sysfs_root)) {}
  std::vector<Drive> drives() const override;

 private:
  std::string mountinfo_path_;
  std::string sysfs_root_;
};

// One line of /proc/self/mountinfo, its escapes (\040 and the like) undone.
struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;         // the subtree of the file system that is mounted
  std::string mount_point;
  std::string fs_type;
  std::string source;
};

// Parses the table; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

class Environment;

// The drives named by kDriveRootsVariable in `env`; nullopt when it is unset or
// empty.
std::optional<std::vector<Drive>> drive_roots_override(const Environment& env);

}  // namespace trovia::platform
