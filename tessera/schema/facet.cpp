/*
 * Converts a facet between its escaped text, its list of steps and the encoded form it holds.
 * Escapes exist only in the text form, so from_text removes them and to_path_string puts them
 * back.
 */
#include "tessera/schema/facet.h"

namespace tessera::schema {

std::string FacetParseError::message() const { return "Failed to parse the facet string: '" + text + "'"; }

std::expected<Facet, FacetParseError> Facet::from_text(std::string_view text) {
  if (text.empty() || text.front() != '/') return std::unexpected(FacetParseError{std::string(text)});
  std::string encoded;
  encoded.reserve(text.size());
  std::size_t cut = 1;
  bool escaped = false;
  // Copies runs between separators and escapes, with cut at the start of the pending run.
  // "/a\/b/c" appends "a", then "/b" and a separator, then "c". A lone backslash at the end is
  // dropped.
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (escaped) {
      escaped = false;  // kept as it is, also "/" or "\"
    } else if (c == '/') {
      encoded.append(text.substr(cut, i - cut));
      encoded.push_back(FACET_SEP_BYTE);
      cut = i + 1;
    } else if (c == '\\') {
      encoded.append(text.substr(cut, i - cut));
      cut = i + 1;
      escaped = true;
    }
  }
  encoded.append(text.substr(cut));
  return Facet(std::move(encoded));
}

Facet Facet::from_path(const std::vector<std::string_view>& steps) {
  std::string encoded;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The separator goes between steps, so an empty list and a single empty step both give the
    // root.
    if (i) encoded.push_back(FACET_SEP_BYTE);
    encoded.append(steps[i]);
  }
  return Facet(std::move(encoded));
}

std::vector<std::string_view> Facet::steps() const {
  std::vector<std::string_view> out;
  std::string_view rest = encoded_;
  // The views point into encoded_ and hold only while this facet lives unchanged.
  while (true) {
    const auto p = rest.find(FACET_SEP_BYTE);
    out.push_back(rest.substr(0, p));
    if (p == std::string_view::npos) break;
    rest.remove_prefix(p + 1);
  }
  return out;
}

std::string Facet::to_path_string() const {
  std::string out;
  out.reserve(encoded_.size() + 8);
  out.push_back('/');
  for (char c : encoded_) {
    if (c == FACET_SEP_BYTE) {
      out.push_back('/');
      continue;
    }
    if (c == '/' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

void Facet::debug_to(std::string& out) const {
  out += "Facet(";
  out += to_path_string();
  out += ')';
}

}  // namespace tessera::schema
