/*
 * Renders an explanation tree as indented text, depth first, with each recursive call appending to
 * the same string.
 */
#include "tessera/scoring/explanation.h"

#include <fmt/format.h>

namespace tessera::scoring {

std::string Explanation::to_pretty_string() const {
  std::string out;
  append_pretty(out, 0);
  return out;
}

void Explanation::append_pretty(std::string& out, std::size_t depth) const {
  out.append(depth * 2, ' ');
  fmt::format_to(std::back_inserter(out), "{} = {}\n", value_, description_);
  for (const std::string& line : context_) {
    // Indented like a child node, with brackets to tell it from one.
    out.append(depth * 2 + 2, ' ');
    fmt::format_to(std::back_inserter(out), "[{}]\n", line);
  }
  for (const Explanation& child : details_) child.append_pretty(out, depth + 1);
}

}  // namespace tessera::scoring
