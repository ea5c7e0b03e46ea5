// HTTP requests through libcurl, and the one rule for where the program may send
// them.
//
// Where: https URLs, and http URLs whose host is this machine (localhost,
// 127.0.0.0/8, [::1]) — those never leave it and serve the tests' own servers.
// Anything else (ftp:, file:, plain http to another host, text that is no URL)
// is refused before a connection is made.
//
// Concurrency: every call has its own connection; any thread may call at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace trovia::http {

// Nullopt when a request to `url` is allowed; otherwise the reason it is not.
std::optional<std::string> refuse_url(std::string_view url);

// True when `url` is an http(s) URL whose host is this machine.
bool is_loopback_url(std::string_view url);

struct GetLimits {
  std::chrono::seconds connect{10};
  std::chrono::seconds total{120};
  // A body longer than this is refused while it arrives.
  std::size_t max_body = std::size_t{64} << 20;
};

struct Response {
  long status = 0;
  std::string body;
};

// GETs `url` (refuse_url is checked first) within `limits`. Redirects are followed
// only to URLs that refuse_url allows; a loopback URL goes through no proxy. Any
// status is a response; a failure to get one (refused URL, connection, TLS,
// timeout, a body over the limit) is the error's text.
std::expected<Response, std::string> get(const std::string& url, const GetLimits& limits = {});

}  // namespace trovia::http
