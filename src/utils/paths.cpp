/*
 * Works out where the program keeps its data and supplies the path operations used around it. The
 * folder comes from environment variables tried in a fixed order, and `cache_dir` builds on the
 * same result, so both follow the environment at the moment of each call; nothing is stored here.
 * Resolving a folder does not create it: `prepare_app_data_dir` does that. The listing functions
 * drop names that are not valid UTF-8, so their callers receive only valid text.
 */
#include "src/utils/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "src/platform/drives.h"
#include "src/platform/environment.h"
#include "src/platform/private_files.h"
#include "src/platform/index_separators.h"
#include "tessera/json/utf8.h"

namespace trovia::utils {

namespace {

// A value that is not valid UTF-8 counts as unset, so the caller moves on to its next variable. An
// empty value is still returned as set.
std::optional<std::string> usable(const platform::Environment& env, std::string_view name) {
  std::optional<std::string> value = env.get(name);
  if (value && !tessera::json::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// The replacement runs after the join, so it also turns the joining backslash: "D:\data" becomes
// "D:/data/com.trovia".
std::string windows_form(std::string base) {
  std::string dir = std::move(base);
  dir += '\\';
  dir += kAppIdentifier;
  std::replace(dir.begin(), dir.end(), '\\', '/');
  return dir;
}

bool is_system_root(std::string_view root) { return root.starts_with("C:") || root == "/"; }

}  // namespace

std::optional<std::string> resolve_app_data_dir(const platform::Environment& env) {
  if (auto local = usable(env, "LOCALAPPDATA")) return windows_form(std::move(*local));
  if (auto profile = usable(env, "USERPROFILE")) return windows_form(std::move(*profile) + "\\AppData\\Local");
#ifndef _WIN32
  // A Linux path may hold backslashes as ordinary name bytes, so these bases are
  // taken as they stand.
  std::string base;
  // A relative value would make the folder depend on the working directory, so it is passed over
  // and HOME is tried. With HOME "/home/x" the result is "/home/x/.local/share/com.trovia".
  if (auto xdg = usable(env, "XDG_DATA_HOME"); xdg && xdg->starts_with('/')) {
    base = std::move(*xdg);
  } else if (auto home = usable(env, "HOME"); home && home->starts_with('/')) {
    base = std::move(*home);
    if (!base.ends_with('/')) base += '/';
    base += ".local/share";
  } else {
    return std::nullopt;
  }
  if (!base.ends_with('/')) base += '/';
  base += kAppIdentifier;
  return base;
#else
  return std::nullopt;
#endif
}

std::string app_data_dir() {
  std::optional<std::string> dir = resolve_app_data_dir(platform::process_environment());
  if (!dir) {
    // This goes to standard error because the log file's own path is derived from the folder that
    // could not be found.
    std::fputs("trovia: cannot determine the application-data folder: none of LOCALAPPDATA, USERPROFILE, "
               "XDG_DATA_HOME, HOME is set to a usable value\n",
               stderr);
    std::exit(EXIT_FAILURE);
  }
  return std::move(*dir);
}

std::expected<void, std::error_code> prepare_app_data_dir(const std::string& app_dir) {
  // Permissions are tightened only once the folder is known to exist; a creation error is returned
  // without touching the tree.
  if (auto made = platform::create_private_directories(app_dir); !made) return made;
  return platform::make_tree_private(app_dir);
}

std::string cache_dir() {
  std::string dir = app_data_dir();
  dir += '/';
  dir += kCacheDirName;
  return dir;
}

std::string normalize_drive_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  // Copy up to and including the first slash of each "//", then skip the second.
  std::size_t start = 0;
  // For "c:/a//b" the pair is found at 4, "c:/a/" is copied and `start` becomes 6; the final
  // append adds "b", and the first letter then gives "C:/a/b". A path ending in "//" leaves
  // `start` equal to the size, which append accepts as an empty rest.
  for (std::size_t pos; (pos = path.find("//", start)) != std::string_view::npos; start = pos + 2)
    out.append(path, start, pos + 1 - start);
  out.append(path, start);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string path_file_name(std::string_view path, platform::PathStyle style) {
  std::size_t start = path.size();
  while (start > 0 && !platform::is_path_separator(path[start - 1], style)) --start;
  return std::string(path.substr(start));
}

std::string_view path_extension(std::string_view name) noexcept {
  // The search runs from the end, so "a.tar.gz" gives "gz" and ".profile" gives "profile". An
  // empty view may hold a null pointer, so it never reaches memrchr. The result points into the
  // caller's text and must not outlive it.
  const void* dot = name.empty() ? nullptr : ::memrchr(name.data(), '.', name.size());
  if (dot == nullptr) return {};
  return name.substr(static_cast<std::size_t>(static_cast<const char*>(dot) - name.data()) + 1);
}

std::vector<std::string> list_drives(const platform::DriveProvider& provider) {
  std::vector<std::string> roots;
  for (platform::Drive& d : provider.drives())
    if (platform::is_indexed_drive_type(d.type) && tessera::json::is_valid_utf8(d.root))
      roots.push_back(std::move(d.root));
  // When just one of the two is a system root, the other sorts first: "C:/", "E:/", "D:/" become
  // "D:/", "E:/", "C:/".
  std::sort(roots.begin(), roots.end(), [](const std::string& a, const std::string& b) {
    bool sa = is_system_root(a), sb = is_system_root(b);
    if (sa != sb) return sb;
    return a < b;
  });
  return roots;
}

std::vector<std::string> list_drives() { return list_drives(platform::system_drive_provider()); }

std::vector<std::string> list_dir_paths(std::string_view folder) {
#ifdef _WIN32
  constexpr char kSeparator = '\\';
#else
  // A backslash is an ordinary name byte here, so entries are joined with "/".
  constexpr char kSeparator = '/';
#endif
  std::vector<std::string> paths;
  std::error_code ec;
  // The error-code overload keeps an unreadable or missing folder from throwing.
  std::filesystem::directory_iterator it(std::filesystem::path(std::string(folder)), ec);
  if (ec) return paths;
  std::string prefix(folder);
  if (!prefix.empty() && !prefix.ends_with('/') && !prefix.ends_with('\\')) prefix += kSeparator;
  // An error while advancing ends the listing, and the paths gathered so far are still returned.
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    if (!tessera::json::is_valid_utf8(name)) continue;
    paths.push_back(prefix + name);
  }
  return paths;
}

}  // namespace trovia::utils
