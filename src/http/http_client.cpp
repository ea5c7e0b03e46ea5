#include "src/http/http_client.h"

#include <arpa/inet.h>
#include <unistd.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

namespace trovia::http {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string url_part(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  std::string out = lower(raw);
  curl_free(raw);
  return out;
}

// localhost, [::1], or 127.0.0.0/8 written out in full (other spellings of an
// address are not taken).
bool loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Where a body goes as it arrives: into memory or onto a descriptor, never past
// `max` bytes.
struct BodySink {
  std::size_t max = 0;
  std::size_t received = 0;
  bool over = false;
  std::string* text = nullptr;  // the body in memory, or
  int fd = -1;                  // the descriptor it is written to
  int write_error = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  if (n > sink->max - sink->received) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  sink->received += n;
  if (sink->text != nullptr) {
    sink->text->append(data, n);
    return n;
  }
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(sink->fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      sink->write_error = w < 0 ? errno : EIO;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  return n;
}

// GETs `url` into `sink` within `limits`; the response without its body.
std::expected<Response, std::string> get_into(const std::string& url, const GetLimits& limits, BodySink& sink) {
  auto target = parse_allowed_url(url);
  if (!target) return std::unexpected(*refuse_url(url));
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("could not start an HTTP request"));
  sink.max = limits.max_body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_CURLU, target->url.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count() * 1000));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count() * 1000));
  // Redirects stay on https (or on this machine for a loopback start).
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, target->loopback ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, target->loopback ? "http,https" : "https");
  if (target->loopback) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(h);
  if (sink.over) return std::unexpected(fmt::format("the reply of {} is longer than {} bytes", url, limits.max_body));
  if (sink.write_error != 0) {
    return std::unexpected(fmt::format("the reply of {} could not be written: {}", url,
                                       std::error_code(sink.write_error, std::system_category()).message()));
  }
  if (code != CURLE_OK) {
    return std::unexpected(fmt::format("request to {} failed: {}", url, error[0] != '\0' ? error : curl_easy_strerror(code)));
  }
  Response response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<AllowedUrl, UrlRefusal> parse_allowed_url(std::string_view text) {
  // Blanks and control characters have no place in a URL we send.
  if (std::ranges::any_of(text, [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) {
    return std::unexpected(UrlRefusal{UrlRefusal::Kind::NotAUrl, {}});
  }
  AllowedUrl allowed{std::unique_ptr<CURLU, FreeUrl>(curl_url()), false};
  if (!allowed.url || curl_url_set(allowed.url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return std::unexpected(UrlRefusal{UrlRefusal::Kind::NotAUrl, {}});
  }
  const std::string scheme = url_part(allowed.url.get(), CURLUPART_SCHEME);
  allowed.loopback = loopback_host(url_part(allowed.url.get(), CURLUPART_HOST));
  if (scheme == "https" || (scheme == "http" && allowed.loopback)) return allowed;
  return std::unexpected(UrlRefusal{UrlRefusal::Kind::NotHttps, scheme});
}

std::optional<std::string> refuse_url(std::string_view url) {
  auto allowed = parse_allowed_url(url);
  if (allowed) return std::nullopt;
  if (allowed.error().kind == UrlRefusal::Kind::NotAUrl) return fmt::format("not a valid URL: {}", url);
  if (allowed.error().scheme == "http") return fmt::format("only https URLs are allowed, not {}", url);
  return fmt::format("the URL scheme {} is not allowed (https only): {}", allowed.error().scheme, url);
}

std::expected<Response, std::string> get(const std::string& url, const GetLimits& limits) {
  std::string body;
  BodySink sink{.text = &body};
  auto response = get_into(url, limits, sink);
  if (response) response->body = std::move(body);
  return response;
}

std::expected<Response, std::string> get_to_file(const std::string& url, int fd, const GetLimits& limits) {
  BodySink sink{.fd = fd};
  return get_into(url, limits, sink);
}

}  // namespace trovia::http
