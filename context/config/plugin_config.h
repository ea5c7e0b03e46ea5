// The settings the shell's updater and deep-link plugins read from the application context.
//
//   {"deep-link":{"desktop":{"schemes":["trovia"]}},
//    "updater":{"endpoints":["https://…/latest.json"],"pubkey":"<Base64 of a minisign .pub file>"}}
//
// Plugins in name order. The endpoint and the key are build settings (TROVIA_UPDATER_ENDPOINT,
// TROVIA_UPDATER_PUBKEY); a build whose endpoint is not https or whose key is not a minisign
// public key stops at compile time.
#pragma once

#include <string_view>

#include "tessera/json/value.h"

namespace trovia::context {

inline constexpr std::string_view DEEP_LINK_SCHEME = "trovia";

// An https URL with a host, ending in "/latest.json", without blanks, quotes or controls.
constexpr bool valid_updater_endpoint(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  constexpr std::string_view manifest = "/latest.json";
  if (!url.starts_with(scheme) || !url.ends_with(manifest)) return false;
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '"' || c == '\\') return false;
  }
  const std::string_view rest = url.substr(scheme.size());
  const std::size_t host_end = rest.find('/');
  return host_end != 0 && host_end != std::string_view::npos && url.size() > scheme.size() + manifest.size();
}

// The Base64 text (152 characters) of a minisign public-key file: "untrusted comment: …",
// a newline, the key line and a newline.
constexpr bool valid_minisign_public_key(std::string_view key) {
  // Base64 of "untrusted comment:".
  constexpr std::string_view comment = "dW50cnVzdGVkIGNvbW1lbnQ6";
  if (key.size() != 152 || !key.starts_with(comment)) return false;
  std::size_t padding = 0;
  for (const char c : key) {
    const bool symbol = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      ++padding;
    } else if (!symbol || padding > 0) {
      return false;
    }
  }
  return padding <= 2;
}

// The built-in endpoint and key.
std::string_view updater_endpoint();
std::string_view updater_public_key();

// The plugin configuration with the given updater settings; the built-in one below.
tessera::json::Value plugin_configuration(std::string_view endpoint, std::string_view public_key);
tessera::json::Value plugin_configuration();

}  // namespace trovia::context
