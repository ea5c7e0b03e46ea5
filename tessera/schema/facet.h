// Facet: a hierarchical path such as /category/books, held in its encoded form:
// the steps joined by the byte 0. The root is the empty text; /a/b is "a\0b".
//
// Text form: each step preceded by "/", with "/" and "\" inside a step escaped by
// a backslash; the root's text form is "/".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::schema {

inline constexpr char FACET_SEP_BYTE = '\0';

// A text that is not a facet's text form.
struct FacetParseError {
  std::string text;
  // Failed to parse the facet string: '<text>'
  std::string message() const;
  friend bool operator==(const FacetParseError&, const FacetParseError&) = default;
};

class Facet {
 public:
  // The root facet.
  Facet() = default;
  static Facet root() { return Facet(); }

  // From the text form: it must start with "/"; "\" escapes the next character.
  static std::expected<Facet, FacetParseError> from_text(std::string_view text);
  // From an encoded path, taken as it is.
  static Facet from_encoded(std::string encoded) { return Facet(std::move(encoded)); }
  // From its steps, which are not escaped.
  static Facet from_path(const std::vector<std::string_view>& steps);

  bool is_root() const noexcept { return encoded_.empty(); }
  const std::string& encoded_str() const noexcept { return encoded_; }
  // The steps of the path (the root has one empty step).
  std::vector<std::string_view> steps() const;

  std::string to_path_string() const;
  // Facet(/a/b)
  void debug_to(std::string& out) const;

  friend auto operator<=>(const Facet&, const Facet&) = default;
  friend bool operator==(const Facet&, const Facet&) = default;

 private:
  explicit Facet(std::string encoded) : encoded_(std::move(encoded)) {}
  std::string encoded_;
};

}  // namespace tessera::schema
