/*
 * Decides whether the program was started with one link of a configured scheme.
 * recognise_deep_link demands a single argument, has is_absolute_url check its syntax, and only
 * then compares its lowercased scheme with the list. Nothing is decoded or normalised on the way,
 * so the caller receives the argument exactly as it was given.
 */
#include "context/config/deep_link.h"

#include <cctype>

namespace trovia::context {

namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The host of an authority "user@host:port": a bracketed IP literal, or a name without
// brackets; the port, when present, is digits.
bool valid_authority(std::string_view authority) {
  // The last "@" ends the user part, so "a@b@host:80" leaves "host:80".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    // The port keeps its colon for now: "[::1]:8080" gives ":8080", while "[::1]x" gives "x" and
    // is refused on the next line.
    port = authority.substr(close + 1);
    if (!port.empty() && !port.starts_with(':')) return false;
  } else {
    if (authority.find_first_of("[]") != std::string_view::npos) return false;
    // The first colon starts the port, so "a:b:1" fails the digit check at "b". A bare trailing
    // colon, as in "host:", passes.
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) port = authority.substr(colon);
  }
  if (port.starts_with(':')) port.remove_prefix(1);
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool is_absolute_url(std::string_view text) {
  const std::size_t colon = text.find(':');
  // For empty text find returns npos, which ends the test before text[0] is read.
  if (colon == 0 || colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  const std::string_view rest = text.substr(colon + 1);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    // The unsigned cast keeps bytes from 0x80 up out of this range, so non-ASCII text passes.
    if (c <= 0x20 || c == 0x7F) return false;
    // The length test comes first so that both digits can be read: "%41" passes, a final "%4" does
    // not.
    if (c == '%' && (i + 2 >= rest.size() || !is_hex(rest[i + 1]) || !is_hex(rest[i + 2]))) return false;
  }
  if (rest.starts_with("//")) {
    const std::string_view after = rest.substr(2);
    return valid_authority(after.substr(0, after.find_first_of("/?#")));
  }
  // Without "//" there is no authority to check, so "trovia:abc" is accepted.
  return true;
}

std::string url_scheme(std::string_view url) {
  std::string scheme(url.substr(0, url.find(':')));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

std::optional<std::string> recognise_deep_link(std::span<const std::string> args,
                                               std::span<const std::string_view> schemes) {
  if (args.size() != 1 || !is_absolute_url(args[0])) return std::nullopt;
  const std::string scheme = url_scheme(args[0]);
  for (std::string_view s : schemes) {
    // Only the link's scheme was lowercased, so an entry in schemes must be lowercase to match.
    if (s == scheme) return args[0];
  }
  return std::nullopt;
}

}  // namespace trovia::context
