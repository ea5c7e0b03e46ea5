// The per-user application-data folder and the path helpers shared by the
// crawl, the index store and the search service.
//
// Paths are UTF-8 texts. Paths made here use forward slashes; inside the index
// every path has the form that `normalize_drive_path` gives.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "src/platform/index_separators.h"

namespace trovia::platform {
class Environment;
class DriveProvider;
}  // namespace trovia::platform

namespace trovia::utils {

// Name of the application-data folder.
inline constexpr std::string_view kAppIdentifier = "com.trovia";
// Name of the cache folder inside it (index, state store, content queue...).
inline constexpr std::string_view kCacheDirName = "troviacachedata";

// The application-data folder, resolved from `env`:
//   1. LOCALAPPDATA, when set and valid UTF-8 (even when empty);
//   2. else USERPROFILE + "\AppData\Local";
//   then (not on Windows) XDG_DATA_HOME when absolute, else an absolute HOME +
//      "/.local/share";
// joined with "\com.trovia", backslashes of the Windows forms turned into
// forward slashes. nullopt when none is usable. Creates nothing.
std::optional<std::string> resolve_app_data_dir(const platform::Environment& env);

// The application-data folder of this process's environment. Never empty: when
// it cannot be resolved the program stops with a message.
std::string app_data_dir();

// app_data_dir() + "/troviacachedata".
std::string cache_dir();

// Readies the application-data folder before anything is written there: creates
// it (and what is missing above it) 0700, or makes an existing one private,
// entries included (platform::make_tree_private), so that no other user of the
// machine reads the settings, the logs, the index or the queue. The error is the
// operating system's; the folder is usable all the same where it exists.
std::expected<void, std::error_code> prepare_app_data_dir(const std::string& app_dir);

// Upper-cases an ASCII first letter and replaces "//" by "/" in one pass from the
// left (so "a///b" gives "a//b"). Backslashes are left alone.
std::string normalize_drive_path(std::string_view path);

// Everything after the last separator (a slash, and on Windows a backslash too);
// empty when the path ends in one.
std::string path_file_name(std::string_view path, platform::PathStyle style = platform::kNativePathStyle);

// Everything after the last dot of `name` (a view into it, possibly empty); empty
// when there is no dot. Allocates nothing.
std::string_view path_extension(std::string_view name) noexcept;

// Roots of the local fixed and removable drives, in the order the crawl walks
// them: the system drive ("C:/", or "/" on Linux) last, the others by their bytes.
std::vector<std::string> list_drives(const platform::DriveProvider& provider);
std::vector<std::string> list_drives();

// Full path of every entry of `folder`, in listing order: the folder, a backslash
// unless it already ends in a separator, and the entry's name. Empty when the
// folder cannot be listed; entries that cannot be read or whose name is not
// valid UTF-8 are left out.
std::vector<std::string> list_dir_paths(std::string_view folder);

}  // namespace trovia::utils
