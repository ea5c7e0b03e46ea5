/*
 * Builds the comparison key in one left-to-right scan of the text, without looking anything up on
 * disk.
 */
#include "tessera/directory/path_key.h"

namespace tessera::directory {

std::string path_key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  if (!path.empty() && is_separator(path.front())) key += '/';
  std::size_t i = 0;
  bool first = true;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    std::size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    std::string_view component = path.substr(start, i - start);
    if (component.empty() || component == ".") continue;
    // Tests `first` rather than an empty key: for "/a" the key already holds "/", and another
    // would give "//a".
    if (!first) key += '/';
    key += component;
    first = false;
  }
  return key;
}

}  // namespace tessera::directory
