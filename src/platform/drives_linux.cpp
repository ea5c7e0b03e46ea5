/*
 * Works out the list of drives, either from the mount table or from an environment variable that
 * replaces it. For the mount table, parse_mountinfo turns the text into entries, and drives()
 * filters them, using block_device_dir to find the device in sysfs and classify to choose the
 * type. system_drive_provider decides between the two sources once and keeps that choice for the
 * life of the process.
 */
#include "src/platform/drives.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "src/platform/environment.h"
#include "src/platform/file_io.h"

namespace trovia::platform {

namespace {

constexpr std::size_t kMountInfoLimit = 16 << 20;  // far above any real table

// Undoes the octal escapes the kernel writes for blank, tab, newline and backslash.
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The bound i + 3 < size makes sure three digits follow the backslash. For example, \040 gives
    // 0*64 + 4*8 + 0 = 32, a blank, and the loop then steps over the digits. A value above 255,
    // such as \777 = 511, does not fit a byte and stays as written.
    if (field[i] == '\\' && i + 3 < field.size() && oct(field[i + 1]) && oct(field[i + 2]) && oct(field[i + 3])) {
      int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (v <= 0xFF) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool parse_device(std::string_view text, unsigned& major, unsigned& minor) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  auto a = std::from_chars(text.data(), text.data() + colon, major);
  auto b = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor);
  // Both numbers must use up their whole half, so "8:1" gives 8 and 1, while "8:1x" and "8:" are
  // refused.
  return a.ec == std::errc{} && a.ptr == text.data() + colon && b.ec == std::errc{} &&
         b.ptr == text.data() + text.size();
}

bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The sysfs folder of the mount's block device, or empty when it has none.
std::filesystem::path block_device_dir(const std::string& sysfs, const MountEntry& m) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (m.major != 0) {
    fs::path p = fs::path(sysfs) / "dev" / "block" / (std::to_string(m.major) + ":" + std::to_string(m.minor));
    // The entry under dev/block is a symbolic link; resolving it gives the real device folder,
    // whose name and parent classify relies on. If resolving fails, the path is empty and the
    // mount counts as having no block device.
    if (path_exists(p)) return fs::canonical(p, ec);
  }
  // File systems such as btrfs report an anonymous device number; their source
  // still names the block device.
  if (m.source.starts_with("/dev/")) {
    std::string name = fs::path(m.source).filename().string();
    if (!name.empty() && name != "." && name != "..") {
      fs::path p = fs::path(sysfs) / "class" / "block" / name;
      if (path_exists(p)) return fs::canonical(p, ec);
    }
  }
  return {};
}

DriveType classify(const std::filesystem::path& dev, const MountEntry& m) {
  std::string name = dev.filename().string();
  if (name.starts_with("ram") || name.starts_with("zram")) return DriveType::RamDisk;
  if (m.fs_type == "iso9660" || m.fs_type == "udf" || m.fs_type == "squashfs") return DriveType::CdRom;
  // A partition's "removable" attribute is on the disk that holds it.
  std::filesystem::path disk = path_exists(dev / "partition") ? dev.parent_path() : dev;
  // For a partition folder ending in sda/sda1 this reads sda/removable. An attribute that cannot
  // be read leaves the drive Fixed.
  std::optional<std::string> removable = read_file((disk / "removable").string(), 64);
  if (removable && removable->starts_with('1')) return DriveType::Removable;
  return DriveType::Fixed;
}

std::string root_text(std::string mount_point) {
  if (!mount_point.ends_with('/')) mount_point += '/';
  return mount_point;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    std::vector<std::string_view> f = split_fields(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    auto sep = std::find(f.begin() + std::min<std::size_t>(f.size(), 6), f.end(), std::string_view("-"));
    // The search for "-" starts after the six fixed fields, so a "-" among them is not taken for
    // the separator. Three items must remain from it on: the "-" itself, the type and the source,
    // which sep[1] and sep[2] read below.
    if (f.size() < 6 || sep == f.end() || f.end() - sep < 3) continue;
    MountEntry m;
    if (!parse_device(f[2], m.major, m.minor)) continue;
    // Unescaping comes after the split, so a mount point written as /media/my\040disk stays one
    // field and only then gets its blank.
    m.root = unescape(f[3]);
    m.mount_point = unescape(f[4]);
    m.fs_type = unescape(sep[1]);
    m.source = unescape(sep[2]);
    entries.push_back(std::move(m));
  }
  return entries;
}

std::vector<Drive> MountInfoDriveProvider::drives() const {
  std::vector<Drive> out;
  bool have_root = false;
  std::optional<std::string> table = read_file(mountinfo_path_, kMountInfoLimit);
  std::vector<MountEntry> mounts = table ? parse_mountinfo(*table) : std::vector<MountEntry>{};

  // Collected in a pass of its own because a subtree mount may stand in the table before the mount
  // of the whole file system.
  std::set<std::pair<unsigned, unsigned>> mounted_whole;
  for (const MountEntry& m : mounts)
    if (m.root == "/") mounted_whole.insert({m.major, m.minor});

  std::set<std::tuple<unsigned, unsigned, std::string>> seen;
  for (const MountEntry& m : mounts) {
    if (m.mount_point.empty() || m.mount_point[0] != '/') continue;
    // Handled before the device lookup, so "/" is reported even without a block device; have_root
    // keeps a second mount on "/" from adding it twice.
    if (m.mount_point == "/") {
      if (!have_root) out.push_back({"/", DriveType::Fixed});
      have_root = true;
      continue;
    }
    std::filesystem::path dev = block_device_dir(sysfs_root_, m);
    if (dev.empty()) continue;
    if (m.root != "/" && mounted_whole.contains({m.major, m.minor})) continue;
    // The key is device plus subtree, so the first mount that gets this far wins and later ones of
    // the same subtree are dropped.
    if (!seen.insert({m.major, m.minor, m.root}).second) continue;
    if (!is_folder(m.mount_point)) continue;
    out.push_back({root_text(m.mount_point), classify(dev, m)});
  }
  // Covers a table that could not be read or has no "/" entry, so the list is never empty.
  if (!have_root) out.push_back({"/", DriveType::Fixed});
  return out;
}

std::optional<std::vector<Drive>> drive_roots_override(const Environment& env) {
  std::optional<std::string> value = env.get(kDriveRootsVariable);
  if (!value || value->empty()) return std::nullopt;
  std::vector<Drive> out;
  std::string_view rest = *value;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view item = rest.substr(0, colon);
    // With "/home/u:media::/x/" this adds "/home/u/" and "/x/"; "media" is relative and the item
    // between the two colons is empty.
    if (!item.empty() && item.front() == '/') out.push_back({root_text(std::string(item)), DriveType::Fixed});
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

namespace {

class FixedDriveProvider : public DriveProvider {
 public:
  explicit FixedDriveProvider(std::vector<Drive> drives) : drives_(std::move(drives)) {}
  std::vector<Drive> drives() const override { return drives_; }

 private:
  std::vector<Drive> drives_;
};

}  // namespace

const DriveProvider& system_drive_provider() {
  // The static is initialised once, even with several threads calling, and the provider is never
  // deleted, so the returned reference stays valid until the process ends.
  static const DriveProvider* provider = [] () -> const DriveProvider* {
    // A value with only relative items gives an engaged optional holding an empty list, which
    // still replaces the mount table.
    if (auto roots = drive_roots_override(process_environment())) return new FixedDriveProvider(std::move(*roots));
    return new MountInfoDriveProvider();
  }();
  return *provider;
}

}  // namespace trovia::platform
