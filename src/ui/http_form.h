// A multipart/form-data POST, for the log upload, and the rule for where such a POST
// may go. libcurl makes it, in the network module (src/http/network_module.h).
//
// Concurrency: every call has its own connection; any thread may call at once.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/http/network_module.h"
#include "src/ui/command.h"

namespace trovia::ui {

// One part of the form: a text field, or a file (with a file name and a content
// type) when `file_name` is given.
using FormPart = http::FormPart;

// The most of a reply's body that post_form reads: enough for a server's
// message. The transfer ends once more arrives, whatever length the server
// announces.
inline constexpr std::size_t kMaxReplyBytes = 4096;

struct HttpResponse {
  long status = 0;
  // The body as text, decoded by the charset its Content-Type names (UTF-8 when
  // it names none): its first kMaxReplyBytes bytes and "…" when it is longer;
  // nullopt when the body could not be read.
  std::optional<std::string> body;
};

// Why a form could not be sent: the form was refused while it was built (the
// content type of a part), or no response came (connection, TLS, URL, timeout, the
// network module missing).
using FormError = http::FormError;

// Nullopt when a POST to `url` is allowed: an https URL, or an http URL whose
// host is this machine (localhost, 127.0.0.0/8, [::1]), which never leaves it.
// Otherwise the reason it is refused.
std::optional<std::string> refuse_upload_url(std::string_view url);

// POSTs the parts, in their order, to `url` (which refuse_upload_url allowed),
// within `limits`. Redirects are not followed; a loopback URL goes through no
// proxy.
std::expected<HttpResponse, FormError> post_form(const std::string& url, const std::vector<FormPart>& parts,
                                                 const UploadLimits& limits);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard
// reason phrase.
std::string http_status_text(long status);

// `body` decoded by the charset of `content_type` (UTF-8 when it names none or
// one that is not known); ill-formed bytes become U+FFFD. When `complete` is
// false the body was cut short: a character its end cuts in two is left out.
std::string decode_body_text(std::string_view body, std::string_view content_type, bool complete = true);

}  // namespace trovia::ui
