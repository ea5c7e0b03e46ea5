// Paths compared as paths: component by component, with both "/" and "\" accepted as
// separators and letter case significant. "a/b", "a\b", "a//b" and "./a/b" are one path.
#pragma once

#include <string>
#include <string_view>

namespace tessera::directory {

// The comparison key of a path: its components joined by "/", a leading separator
// kept as a leading "/", empty and "." components dropped.
std::string path_key(std::string_view path);

}  // namespace tessera::directory
