// HTTP requests, and the one rule for where the program may send them. The requests
// are made by libcurl in the network module (src/http/network_module.h), which the first
// call loads: a start that sends nothing never maps libcurl and its TLS, Kerberos and
// LDAP libraries. When the module cannot be loaded, every call fails with the reason.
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

// Why a URL may not be requested.
struct UrlRefusal {
  enum class Kind { NotAUrl, NotHttps } kind;
  std::string scheme;  // lower-cased; empty for NotAUrl
};

// Nullopt when a request to `url` is allowed; otherwise the reason it is not.
std::optional<std::string> refuse_url(std::string_view url);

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
// only to https (and, from a loopback URL, to http); a loopback URL goes through
// no proxy. Any
// status is a response; a failure to get one (refused URL, connection, TLS,
// timeout, a body over the limit) is the error's text.
std::expected<Response, std::string> get(const std::string& url, const GetLimits& limits = {});

// GETs `url` as get() does, but writes the body to the open descriptor `fd` as it
// arrives, so that none of it is held in memory; the response's body stays
// empty. A body over the limit or a failed write is an error, and what was
// written so far stays in the file.
std::expected<Response, std::string> get_to_file(const std::string& url, int fd, const GetLimits& limits = {});

}  // namespace trovia::http
