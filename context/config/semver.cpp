/*
 * Parses and prints semantic versions. parse strips the text from its right end: first the build
 * part, then the pre-release, and what remains must be three numbers separated by dots. to_string
 * joins the pieces in the opposite order, so a parsed version prints as the text it came from.
 */
#include "context/config/semver.h"

#include <charconv>

#include <fmt/format.h>

namespace trovia::context {

namespace {

// A number without a leading zero (a lone "0" is allowed).
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so "2x" yields 2 with end short of the text; ec
  // reports a value too large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-].
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t run = 0;
  for (const char c : text) {
    if (c == '.') {
      // run counts the characters since the last dot, so zero here means a leading or doubled dot;
      // the final return catches a trailing one.
      if (run == 0) return false;
      run = 0;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-') {
      ++run;
    } else {
      return false;
    }
  }
  return run > 0;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build part goes first because it may contain "-": in "1.0.0+a-b" the dash does not start a
  // pre-release. A second "+" fails valid_identifiers.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const std::size_t dot1 = text.find('.');
  // A missing first dot is carried over as npos, so the one test below covers both dots.
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  const auto major = parse_number(text.substr(0, dot1));
  const auto minor = parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto patch = parse_number(text.substr(dot2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

}  // namespace trovia::context
