#include "src/http/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace trovia::http {

namespace {

void global_curl_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The scheme and the host of `url` as curl's own parser reads them (so that the
// host checked is the host connected to), lower-cased; nullopt when it is no URL.
struct UrlParts {
  std::string scheme;
  std::string host;
};
std::optional<UrlParts> url_parts(std::string_view url) {
  // Blanks and control characters have no place in a URL we send.
  if (std::ranges::any_of(url, [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* value = nullptr;
    if (curl_url_get(handle.get(), part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    *out = lower(value);
    curl_free(value);
  }
  return parts;
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  std::size_t run = 0;
  for (const char c : host) {
    if (c == '.') {
      if (run == 0 || run > 3) return false;
      ++dots;
      run = 0;
    } else if (c >= '0' && c <= '9') {
      ++run;
    } else {
      return false;
    }
  }
  return dots == 3 && run > 0 && run <= 3;
}

struct Body {
  std::string text;
  std::size_t max = 0;
  bool over = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->text.size() + n > body->max) {
    body->over = true;
    return 0;  // ends the transfer
  }
  body->text.append(data, n);
  return n;
}

}  // namespace

bool is_loopback_url(std::string_view url) {
  const auto parts = url_parts(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && loopback_host(parts->host);
}

std::optional<std::string> refuse_url(std::string_view url) {
  const auto parts = url_parts(url);
  if (!parts) return fmt::format("not a valid URL: {}", url);
  if (parts->scheme == "https") return std::nullopt;
  if (parts->scheme == "http" && loopback_host(parts->host)) return std::nullopt;
  if (parts->scheme == "http") return fmt::format("only https URLs are allowed, not {}", url);
  return fmt::format("the URL scheme {} is not allowed (https only): {}", parts->scheme, url);
}

std::expected<Response, std::string> get(const std::string& url, const GetLimits& limits) {
  if (auto refused = refuse_url(url)) return std::unexpected(*refused);
  global_curl_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("could not start an HTTP request"));
  Body body;
  body.max = limits.max_body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count() * 1000));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count() * 1000));
  // Redirects stay on https (or on this machine for a loopback start).
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, is_loopback_url(url) ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, is_loopback_url(url) ? "http,https" : "https");
  if (is_loopback_url(url)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(h);
  if (body.over) return std::unexpected(fmt::format("the reply of {} is longer than {} bytes", url, limits.max_body));
  if (code != CURLE_OK) {
    return std::unexpected(fmt::format("request to {} failed: {}", url, error[0] != '\0' ? error : curl_easy_strerror(code)));
  }
  Response response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(body.text);
  return response;
}

}  // namespace trovia::http
