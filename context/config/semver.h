// A semantic version (semver.org): MAJOR.MINOR.PATCH, an optional pre-release after "-" and
// an optional build part after "+".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trovia::context {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without the "-"; empty when absent
  std::string build;  // without the "+"; empty when absent

  // Nothing for text that is not a version: "0.2.8", "1.0.0-rc.1+b5" parse; "0.2", "01.2.3",
  // "1.2.3-" and "1.2.x" do not.
  static std::optional<SemVer> parse(std::string_view text);

  // "0.2.8", "1.0.0-rc.1+b5".
  std::string to_string() const;

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

}  // namespace trovia::context
