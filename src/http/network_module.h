// The network module, "trovia-network.so" beside the program: the HTTP requests of the
// program (src/http/http_client.h, the log upload's form post in src/ui/http_form.h) on
// libcurl, which only this module links. The program loads it on the first request or
// URL check, through the checked loader (src/platform/program_module.h).
//
// The module uses nothing of the program: what crosses is the table below, of types
// defined in headers alone.
//
//   trovia_network_build   const char[]: the build the module belongs to
//   trovia_network_calls   const NetworkCalls: its calls
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "src/http/http_client.h"
#include "src/platform/program_module.h"

namespace trovia::http {

// One part of a multipart/form-data POST: a text field, or a file (with a file name and
// a content type) when `file_name` is given.
struct FormPart {
  std::string name;
  std::string value;
  std::optional<std::string> file_name;
  std::string content_type;
};

// Why a form could not be sent: the form was refused while it was built (the content
// type of a part), or no response came (connection, TLS, URL, timeout).
struct FormError {
  enum class Kind { Form, Send } kind;
  std::string text;
};

// What came back for a form: the status, and the head of the body as bytes (at most
// the asked-for length; `cut` when more arrived, which ended the transfer), nullopt when
// the body could not be read.
struct FormReply {
  long status = 0;
  std::optional<std::string> head;
  bool cut = false;
  std::string content_type;
};

struct NetworkCalls {
  // Nullopt when a request to `url` is allowed (the rule of http_client.h).
  std::optional<UrlRefusal> (*check_url)(std::string_view url);
  std::expected<Response, std::string> (*get)(const std::string& url, const GetLimits& limits);
  std::expected<Response, std::string> (*get_to_file)(const std::string& url, int fd, const GetLimits& limits);
  // POSTs the parts, in their order, to `url`: no redirect is followed, a loopback URL
  // goes through no proxy, and at most `max_reply` bytes of the reply are read.
  std::expected<FormReply, FormError> (*post_form)(const std::string& url, const std::vector<FormPart>& parts,
                                                   std::chrono::milliseconds connect, std::chrono::milliseconds total,
                                                   std::size_t max_reply);
};

inline constexpr platform::ProgramModule kNetworkModule{"trovia-network.so", "network module", "trovia_network_build",
                                                        "trovia_network_calls"};

// The module's calls, loaded on the first use in the process; why it could not be
// loaded otherwise (every later call gives the same answer).
const std::expected<const NetworkCalls*, std::string>& network_calls();

// The text of `refusal` of `url`, as refuse_url gives it.
inline std::string refusal_text(const UrlRefusal& refusal, std::string_view url) {
  if (refusal.kind == UrlRefusal::Kind::NotAUrl) return fmt::format("not a valid URL: {}", url);
  if (refusal.scheme == "http") return fmt::format("only https URLs are allowed, not {}", url);
  return fmt::format("the URL scheme {} is not allowed (https only): {}", refusal.scheme, url);
}

}  // namespace trovia::http
