/*
 * Decides whether a path or URL may be opened, returning it unchanged or a refusal text. Paths are
 * matched as globs against the grant's command scope, URLs as prefixes against its global scope.
 * In both, a deny match wins over an allow match, and an empty allow list refuses everything.
 */
#include "src/shell/opener.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "context/config/deep_link.h"
#include "src/glob/glob.h"

namespace trovia::shell {

namespace {

bool any_path_match(std::span<const std::string_view> patterns, std::string_view path) {
  return std::ranges::any_of(patterns, [&](std::string_view p) {
    auto glob = glob::Glob::compile(p);
    return glob && glob->matches(path);
  });
}

// "<scheme>:<rest>*" matches a URL with that scheme (any case) whose text goes on with <rest>.
bool url_matches(std::string_view pattern, std::string_view url, std::string_view scheme) {
  if (!pattern.ends_with('*')) return false;
  pattern.remove_suffix(1);
  const std::size_t colon = pattern.find(':');
  if (colon == std::string_view::npos || pattern.substr(0, colon) != scheme) return false;
  return url.substr(scheme.size()).starts_with(pattern.substr(colon));
}

bool any_url_match(std::span<const std::string_view> patterns, std::string_view url, std::string_view scheme) {
  return std::ranges::any_of(patterns, [&](std::string_view p) { return url_matches(p, url, scheme); });
}

}  // namespace

std::expected<std::string, std::string> check_open_path(std::string_view path, const AccessGrant& grant) {
  // A NUL byte would end the C string given to stat early, so the file checked would not be the
  // path matched below.
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) {
    return std::unexpected(fmt::format("not an absolute local path: {}", path));
  }
  const std::string owned(path);
  struct stat st{};
  // Devices, sockets and pipes exist too, but are refused like a missing file.
  if (::stat(owned.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    return std::unexpected(fmt::format("no such file or folder: {}", path));
  }
  if (any_path_match(grant.command_scope.deny, path) || !any_path_match(grant.command_scope.allow, path)) {
    return std::unexpected(fmt::format("path not allowed by the opener's scope: {}", path));
  }
  return owned;
}

std::expected<std::string, std::string> check_open_url(std::string_view url, const AccessGrant& grant) {
  // Must come first: url_matches cuts the URL at the scheme's length.
  if (!context::is_absolute_url(url)) return std::unexpected(fmt::format("not a URL: {}", url));
  const std::string scheme = context::url_scheme(url);
  const Scope& scope = grant.global_scope;
  if (any_url_match(scope.deny, url, scheme) || !any_url_match(scope.allow, url, scheme)) {
    return std::unexpected(fmt::format("URL not allowed by the opener's scope: {}", url));
  }
  return std::string(url);
}

}  // namespace trovia::shell
