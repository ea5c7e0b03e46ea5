/*
 * Sends a form through the network module and turns the reply into readable text. post_form puts
 * the URL through the same check that refuse_upload_url offers to callers, hands over the parts
 * and time limits, and passes the bytes it got back to decode_body_text. There the Content-Type
 * picks the path: UTF-8 only has its bad bytes replaced, while another charset goes through ICU to
 * UTF-16 and then to UTF-8, with the UTF-8 path as the fallback when that fails. http_status_text
 * stands apart and works from a fixed table.
 */
#include "src/ui/http_form.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "tessera/core/utf8.h"
#include "tessera/json/utf8.h"

namespace trovia::ui {

namespace {

// Changes bytes one for one, so an offset found in the result also holds in the original text;
// charset_of depends on that. The lambda takes unsigned char because std::tolower is undefined for
// negative values.
std::string lower_ascii(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Why a POST to `text` is refused; nullopt when it is allowed.
std::optional<std::string> upload_url_refusal(std::string_view text) {
  const auto& calls = http::network_calls();
  // If the network module's calls are not available, their error text becomes the reason for
  // refusal, so callers handle both cases alike.
  if (!calls) return calls.error();
  const std::optional<http::UrlRefusal> refusal = (*calls)->check_url(text);
  if (!refusal) return std::nullopt;
  const bool not_url = refusal->kind == http::UrlRefusal::Kind::NotAUrl;
  return fmt::format("上传地址不被接受 ({}): {}", not_url ? "不是有效的网址" : "只接受 https:// 地址, 或本机的 http:// 地址",
                     text);
}

}  // namespace

std::optional<std::string> refuse_upload_url(std::string_view url) { return upload_url_refusal(url); }

std::expected<HttpResponse, FormError> post_form(const std::string& url, const std::vector<FormPart>& parts,
                                                 const UploadLimits& limits) {
  if (auto refused = upload_url_refusal(url)) return std::unexpected(FormError{FormError::Kind::Send, std::move(*refused)});
  // network_calls() is dereferenced without a test because the check above has already returned
  // when it held an error.
  auto reply = (*http::network_calls())->post_form(url, parts, limits.connect, limits.total, kMaxReplyBytes);
  if (!reply) return std::unexpected(std::move(reply.error()));
  HttpResponse response{reply->status, std::nullopt};
  // Without a head the body stays nullopt, which callers can tell apart from an empty body.
  if (reply->head) {
    response.body = decode_body_text(*reply->head, reply->content_type, !reply->cut);
    // Added after decoding, so the ellipsis does not pass through the body's charset.
    if (reply->cut) *response.body += "…";
  }
  return response;
}

std::string http_status_text(long status) {
  // The reason phrases of the IANA HTTP status code registry.
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // The binary search needs kReasons sorted by code, so a new entry must go in its numeric place.
  // It finds the first code not below status: 404 finds itself, 418 lands on 421 and fails the
  // equality test, and 599 reaches the end.
  const auto* it = std::ranges::lower_bound(kReasons, status, {}, &std::pair<long, std::string_view>::first);
  const std::string_view reason =
      it != std::end(kReasons) && it->first == status ? it->second : std::string_view("<unknown status code>");
  return fmt::format("{} {}", status, reason);
}

namespace {

// The charset parameter of a Content-Type value, unquoted; empty when none.
std::string charset_of(std::string_view content_type) {
  const std::string lower = lower_ascii(std::string(content_type));
  std::size_t at = 0;
  while ((at = lower.find("charset", at)) != std::string::npos) {
    std::size_t i = at + 7;
    // Only a name at the start or after a separator counts, so the "charset" inside "x-charset=a"
    // is passed over.
    const bool starts_param = at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
    if (starts_param && i < lower.size() && lower[i] == '=') {
      ++i;
      while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
      // The value is cut from the original text, which keeps its case. In `text/html;
      // Charset="GBK"` the name is found at 11, the equals sign is at 18, and the rest starts at
      // 19 with the quote, giving GBK.
      std::string_view rest = std::string_view(content_type).substr(i);
      if (rest.starts_with('"')) {
        rest.remove_prefix(1);
        // With no closing quote, find returns npos and substr takes everything to the end.
        return std::string(rest.substr(0, rest.find('"')));
      }
      const std::size_t end = rest.find_first_of("; \t");
      return std::string(rest.substr(0, end));
    }
    // The search resumes behind this match, at least seven characters on, so the loop ends.
    at = i;
  }
  return {};
}

// The longest body converted from another charset: its UTF-16 and UTF-8 forms
// must fit ICU's 32-bit lengths.
constexpr std::size_t kMaxConvertedBytes = (std::size_t{1} << 31) / 8;

// The length of `text` without a character that its end cuts short.
std::size_t whole_utf8_length(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const tessera::core::DecodedChar c = tessera::core::decode_utf8(text, i);
    const auto lead = static_cast<unsigned char>(text[i]);
    // Only a failed character that reaches the end and begins with a possible multi-byte lead
    // counts as cut short. For the bytes 61 E4 BD, if the decoder reports E4 BD as one failure of
    // length 2, then 1 + 2 equals the size and 1 is returned. Bad bytes elsewhere, or a stray
    // continuation byte at the end, stay in for the caller to replace.
    if (!c.valid() && i + c.length == text.size() && lead >= 0xC2 && lead <= 0xF4) return i;
    i += c.length;
  }
  return text.size();
}

}  // namespace

std::string decode_body_text(std::string_view body, std::string_view content_type, bool complete) {
  const std::string charset = charset_of(content_type);
  const std::string name = lower_ascii(charset);
  if (name.empty() || name == "utf-8" || name == "utf8") {
    return tessera::json::replace_invalid_utf8(complete ? body : body.substr(0, whole_utf8_length(body)));
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(charset.c_str(), &status), ucnv_close);
  // An unknown charset or an oversized body is read as UTF-8 instead of failing, so the caller
  // still gets some text.
  if (U_FAILURE(status) || !converter || body.size() > kMaxConvertedBytes) {
    return tessera::json::replace_invalid_utf8(body);
  }

  // Each byte gives at most two UTF-16 units; each unit at most three UTF-8 bytes.
  // A body cut short keeps the bytes of its last, unfinished character in the
  // converter (no flush), so they give no U+FFFD.
  std::u16string units(body.size() * 2 + 1, u'\0');
  UChar* target = units.data();
  const char* source = body.data();
  status = U_ZERO_ERROR;
  ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, body.data() + body.size(), nullptr,
                 complete, &status);
  if (U_FAILURE(status)) return tessera::json::replace_invalid_utf8(body);
  const auto n = static_cast<int32_t>(target - units.data());
  // Sized for the worst case. The size limit above keeps n at or below 536,870,913, and three
  // times that is 1,610,612,739, which still fits the int32_t capacity passed below.
  std::string out(static_cast<std::size_t>(n) * 3, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  // An unpaired surrogate has no UTF-8 form and is replaced by U+FFFD instead of failing the whole
  // conversion.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, units.data(), n, 0xFFFD, nullptr,
                     &status);
  if (U_FAILURE(status)) return tessera::json::replace_invalid_utf8(body);
  // Drops the unused tail of the worst-case buffer, which would otherwise remain as NUL
  // characters.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace trovia::ui
