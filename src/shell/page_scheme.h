// The scheme our pages are served under: trovia-app://app/<path>, answered from the
// embedded asset table.
//
//   request                               status  body             headers
//   trovia-app://app/search               200     /search.html     Content-Security-Policy, nosniff
//   trovia-app://app/search.txt?_rsc=x    200     /search.txt      nosniff
//   trovia-app://app/Nowhere              200     /index.html      (the table's fallback)
//   trovia-app://other/search             404     -                another host is not our origin
//
// The scheme is registered with the webview as secure, so that pages on it count as a secure
// context and keep their storage; it is the only origin whose pages may call commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/assets/embedded_assets.h"

namespace trovia::shell {

inline constexpr std::string_view PAGE_SCHEME = "trovia-app";
// Every page lives under this origin, so page storage is bound to one origin.
inline constexpr std::string_view PAGE_ORIGIN = "trovia-app://app";

// The URL of an application path ("/search" -> "trovia-app://app/search").
std::string page_url(std::string_view path);

// Whether `uri` is a URL of our origin.
bool is_page_url(std::string_view uri);

struct SchemeReply {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// The answer to the webview's request for `uri`.
SchemeReply answer_page_request(const context::EmbeddedAssets& assets, std::string_view uri);

}  // namespace trovia::shell
