// The separator rule of paths written into the file index.
//
// Inside the index every path uses "/" between its components. On Windows "\" is
// a separator too, so it is rewritten; on Linux "\" is an ordinary character of a
// file name ("a\b.txt" is one file in the current folder) and must survive:
//
//   style            input              result
//   Windows          C:\Data\a.txt      C:/Data/a.txt
//   Posix            /srv/a\b.txt       /srv/a\b.txt
//
// Both rules are always compiled so each can be tested on any machine; the index
// store, the search results and the path helpers (a path's file name, its
// folder) use kNativePathStyle, so that what is written and what is read back
// agree.
#pragma once

#include <cstdint>
#include <string>

namespace trovia::platform {

enum class PathStyle : std::uint8_t {
  Windows,  // "\" and "/" both separate components
  Posix,    // only "/" separates; "\" belongs to names
};

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// Whether `c` separates the components of a path under `style`.
constexpr bool is_path_separator(char c, PathStyle style = kNativePathStyle) {
  return c == '/' || (c == '\\' && style == PathStyle::Windows);
}

// `path` with its separators written as "/" under `style`.
std::string to_slash_separators(std::string path, PathStyle style = kNativePathStyle);

}  // namespace trovia::platform
