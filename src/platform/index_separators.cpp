/*
 * Turns backslashes into slashes for Windows-style paths; Posix-style paths pass through
 * unchanged.
 */
#include "src/platform/index_separators.h"

#include <algorithm>

namespace trovia::platform {

std::string to_slash_separators(std::string path, PathStyle style) {
  if (style == PathStyle::Windows) std::ranges::replace(path, '\\', '/');
  return path;
}

}  // namespace trovia::platform
