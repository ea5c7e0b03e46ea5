// The network module's requests on libcurl (src/http/network_module.h).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include "src/http/network_module.h"

namespace trovia::http {

namespace {

struct FreeUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A URL that may be requested, as libcurl parsed it: the request is then made from
// this very parse (CURLOPT_CURLU), so the host checked is the host reached.
struct AllowedUrl {
  std::unique_ptr<CURLU, FreeUrl> url;
  bool loopback = false;  // the host is this machine: no proxy is used
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Any failure, a missing part included, comes back as an empty text, which parse_allowed_url takes
// for neither https nor a loopback host. libcurl allocates the part, so it is copied and then
// released with curl_free.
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
  // Written as a subtraction so that no sum can overflow; received never exceeds max, so the
  // difference cannot wrap. With max 100 and received 90, a chunk of 10 is taken, while one of 11
  // sets over and none of it is stored.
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
      // A write of zero bytes sets no errno, so EIO stands for it: get_into tells a failed write
      // by a nonzero write_error.
      sink->write_error = w < 0 ? errno : EIO;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  return n;
}

// libcurl's process-wide set-up, done once before the first request.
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
  // No flags are passed, so a text without a scheme is refused rather than completed. c_str()
  // carries the whole text, since the check above has already refused a NUL byte, which would have
  // cut it short.
  if (!allowed.url || curl_url_set(allowed.url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return std::unexpected(UrlRefusal{UrlRefusal::Kind::NotAUrl, {}});
  }
  const std::string scheme = url_part(allowed.url.get(), CURLUPART_SCHEME);
  allowed.loopback = loopback_host(url_part(allowed.url.get(), CURLUPART_HOST));
  // https passes with any host, http only with a loopback one. The scheme goes into the refusal
  // because refusal_text words plain http differently from, say, ftp.
  if (scheme == "https" || (scheme == "http" && allowed.loopback)) return allowed;
  return std::unexpected(UrlRefusal{UrlRefusal::Kind::NotHttps, scheme});
}

// GETs `url` into `sink` within `limits`; the response without its body.
std::expected<Response, std::string> get_into(const std::string& url, const GetLimits& limits, BodySink& sink) {
  // The curl handle refers to this parsed URL and does not copy it, so target is declared before
  // curl and outlives it.
  auto target = parse_allowed_url(url);
  if (!target) return std::unexpected(refusal_text(target.error(), url));
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("could not start an HTTP request"));
  sink.max = limits.max_body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_CURLU, target->url.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // Without this libcurl may use signals for timeouts in name lookups, which does not go with
  // requests from several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count() * 1000));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count() * 1000));
  // Redirects stay on https (or on this machine for a loopback start).
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, target->loopback ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, target->loopback ? "http,https" : "https");
  // "*" matches every host, which also sets aside a proxy named in the environment.
  if (target->loopback) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(h);
  // Both sink failures reach libcurl as a short count from on_body and come back as the same write
  // error, so the sink is asked before code in order to name the real cause.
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

// Goes through the same parse as the requests, so a URL that passes here is not refused by that
// rule when it is requested.
std::optional<UrlRefusal> curl_check_url(std::string_view url) {
  auto allowed = parse_allowed_url(url);
  if (allowed) return std::nullopt;
  return std::move(allowed.error());
}

// Gives the sink a text, so on_body gathers the body in memory. The body is moved into the
// response only on success; what arrived before a failure is dropped.
std::expected<Response, std::string> curl_get(const std::string& url, const GetLimits& limits) {
  std::string body;
  BodySink sink{.text = &body};
  auto response = get_into(url, limits, sink);
  if (response) response->body = std::move(body);
  return response;
}

// With text left null, on_body writes to fd, starting at the descriptor's current position. The
// descriptor is neither rewound nor closed here.
std::expected<Response, std::string> curl_get_to_file(const std::string& url, int fd, const GetLimits& limits) {
  BodySink sink{.fd = fd};
  return get_into(url, limits, sink);
}

struct FreeEasy {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct FreeMime {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct FreeHeaders {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The head of the reply's body: at most `max` bytes are kept, and the transfer ends as
// soon as more arrive.
struct ReplyHead {
  std::size_t max = 0;
  std::string bytes;
  bool cut = false;
};

// bytes never grows past max, so room cannot wrap. With max 10 and 8 bytes held, a chunk of 5 adds
// 2, sets cut and returns 0. A reply of exactly max bytes leaves cut false.
std::size_t keep_reply_head(char* data, std::size_t size, std::size_t count, void* out) {
  auto* head = static_cast<ReplyHead*>(out);
  const std::size_t n = size * count;
  const std::size_t room = head->max - head->bytes.size();
  head->bytes.append(data, std::min(n, room));
  if (n <= room) return n;
  head->cut = true;
  return 0;  // ends the transfer (CURLE_WRITE_ERROR) with what is kept
}

// Unlike get_into, this tells success by the HTTP status and not by libcurl's result: once a
// status has come, the caller gets a FormReply even when the transfer failed afterwards.
std::expected<FormReply, FormError> curl_post_form(const std::string& url, const std::vector<FormPart>& parts,
                                                   std::chrono::milliseconds connect, std::chrono::milliseconds total,
                                                   std::size_t max_reply) {
  auto target = parse_allowed_url(url);
  if (!target) return std::unexpected(FormError{FormError::Kind::Send, refusal_text(target.error(), url)});
  init_curl_once();
  std::unique_ptr<CURL, FreeEasy> easy(curl_easy_init());
  if (!easy) return std::unexpected(FormError{FormError::Kind::Send, "cannot start the HTTP client"});
  CURL* h = easy.get();

  std::unique_ptr<curl_mime, FreeMime> form(curl_mime_init(h));
  for (const FormPart& part : parts) {
    curl_mimepart* p = curl_mime_addpart(form.get());
    curl_mime_name(p, part.name.c_str());
    // The size is given, so a value may hold NUL bytes.
    curl_mime_data(p, part.value.data(), part.value.size());
    if (part.file_name) {
      curl_mime_filename(p, part.file_name->c_str());
      if (CURLcode c = curl_mime_type(p, part.content_type.c_str()); c != CURLE_OK) {
        return std::unexpected(FormError{FormError::Kind::Form, curl_easy_strerror(c)});
      }
    }
  }
  // No "Expect: 100-continue" round trip before the body.
  std::unique_ptr<curl_slist, FreeHeaders> headers(curl_slist_append(nullptr, "Expect:"));

  ReplyHead body;
  body.max = max_reply;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  curl_easy_setopt(h, CURLOPT_CURLU, target->url.get());
  // http can only mean this machine here: parse_allowed_url has refused it for other hosts, and
  // with redirects off no second URL is requested.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  if (target->loopback) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep_reply_head);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());

  const CURLcode done = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) {
    // No response at all.
    std::string text = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(done);
    return std::unexpected(FormError{FormError::Kind::Send, std::move(text)});
  }
  FormReply reply;
  reply.status = status;
  // A cut reply makes curl_easy_perform fail on purpose, so it counts as read. After any other
  // failure, such as a timeout in the middle of the body, head stays nullopt while the status is
  // still reported.
  if (done == CURLE_OK || body.cut) {
    char* content_type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
    reply.head = std::move(body.bytes);
    reply.cut = body.cut;
    // The text belongs to the handle and is freed with it, hence the copy. It is null when the
    // reply had no Content-Type.
    reply.content_type = content_type != nullptr ? content_type : "";
  }
  return reply;
}

}  // namespace
}  // namespace trovia::http

TROVIA_PROGRAM_MODULE_SYMBOLS(trovia_network, trovia::http::NetworkCalls, trovia::http::curl_check_url,
                              trovia::http::curl_get, trovia::http::curl_get_to_file, trovia::http::curl_post_form)
