/*
 * Turns a webview request path into an answer from the embedded asset table. The path is
 * normalised to one key, a fixed list of fallback keys is tried in order, and the first stored one
 * supplies the body and its MIME type. An HTML answer also gets a security policy, built from the
 * table's script hashes and the origins declared in one of its own assets. Those origins are
 * checked line by line before they can enter the policy text. The functions keep no state between
 * calls.
 */
#include "context/assets/asset_request.h"

#include <array>
#include <utility>

#include "tessera/json/utf8.h"
#include "tessera/log/log.h"

namespace trovia::context {

namespace {

constexpr std::string_view LOG_TARGET = "trovia::context::assets";

// Returns -1 for a character that is no hex digit, which is how percent_decode recognises a "%" it
// must leave alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "%73" i is 0 and 2 < 3 holds, while a final "%7" is
    // copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // The loop's own ++i steps over the third character. Decoded output is not scanned again,
        // so "%2541" gives "%41" and not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::string asset_key_for_request(std::string_view request) {
  // The query is cut before decoding, so an escaped "%3F" stays part of the path instead of
  // starting a query.
  std::string_view path = request.substr(0, request.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  // Decoding can yield bytes that are not UTF-8, such as a lone 0xFF from "%FF", so the repair has
  // to come after it.
  std::string decoded = tessera::json::replace_invalid_utf8(percent_decode(path));
  std::string_view rest = decoded;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) rest = "index.html";
  // Leading "/", components joined by single slashes.
  std::string key;
  std::size_t start = 0;
  // Empty components are dropped: "a//b" gives "/a", then nothing at start 2, then "/b". A slash
  // decoded from "%2F" separates components like a plain one. Since rest is not empty and does not
  // begin with "/", the key gets at least one component.
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    if (end > start) {
      key.push_back('/');
      key.append(rest.substr(start, end - start));
    }
    start = end + 1;
  }
  return key;
}

std::optional<AssetResponse> serve_asset_request(const EmbeddedAssets& assets, std::string_view request) {
  const std::string key = asset_key_for_request(request);
  // For "/docs" the order is "/docs", "/docs.html", "/docs/index.html", "/index.html"; the last
  // makes unknown paths open the start page.
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", "/index.html"};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) LOG_DEBUG(LOG_TARGET, "资源 {} 不存在，改用 {}", candidates[i - 1], candidates[i]);
    if (assets.find(candidates[i]) == nullptr) continue;
    std::optional<std::vector<std::uint8_t>> body = assets.get(candidates[i]);
    // A key that is stored but cannot be read ends the search, so the request fails with the error
    // below rather than showing a different page.
    if (!body) break;
    AssetResponse response;
    response.key = candidates[i];
    // The type may depend on the leading bytes, so it is determined before the body is moved into
    // the response.
    response.content_type = content_type_for(response.key, *body);
    if (response.content_type.starts_with("text/html")) {
      response.content_security_policy = content_security_policy(assets);
    }
    response.body = std::move(*body);
    return response;
  }
  LOG_ERROR(LOG_TARGET, "无法读取资源: {}", request);
  return std::nullopt;
}

// The extension wins over the content, and its comparison is case-sensitive. The returned view
// refers to a string literal, so it stays valid after key and bytes are gone.
std::string_view content_type_for(std::string_view key, std::span<const std::uint8_t> bytes) {
  static constexpr std::pair<std::string_view, std::string_view> BY_EXTENSION[] = {
      {".html", "text/html"},         {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},           {".json", "application/json"}, {".txt", "text/plain"},
      {".svg", "image/svg+xml"},      {".png", "image/png"},         {".ico", "image/vnd.microsoft.icon"},
      {".jpg", "image/jpeg"},         {".webp", "image/webp"},       {".mp4", "video/mp4"},
      {".woff2", "font/woff2"},
  };
  for (const auto& [extension, type] : BY_EXTENSION) {
    if (key.ends_with(extension)) return type;
  }
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 64));
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  // The explicit length is needed because the signature starts with a zero byte, where a plain
  // literal would end and match everything.
  if (head.starts_with(std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
  // MP4 data has a four-byte box size before "ftyp". The size check comes first because substr
  // throws when the offset is past the end.
  if (head.size() >= 8 && head.substr(4, 4) == "ftyp") return "video/mp4";
  if (head.starts_with("<!doctype html") || head.starts_with("<!DOCTYPE html") || head.starts_with("<html")) {
    return "text/html";
  }
  if (head.starts_with("<svg") || head.starts_with("<?xml")) return "image/svg+xml";
  return "application/octet-stream";
}

bool is_https_origin(std::string_view text) {
  constexpr std::string_view SCHEME = "https://";
  if (!text.starts_with(SCHEME)) return false;
  std::string_view rest = text.substr(SCHEME.size());
  std::string_view host = rest;
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    const std::string_view port = rest.substr(colon + 1);
    // A second ":" ends up in the port and fails the digit check.
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
  }
  // The empty test must stay first, as front() and back() are undefined on an empty view.
  if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.' || host.back() == '-') {
    return false;
  }
  for (char c : host) {
    // This also refuses "/", "*", spaces, quotes and ";", so an accepted origin cannot end its
    // directive or add another one to the policy.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

PolicySources parse_policy_sources(std::string_view text) {
  PolicySources sources;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    if (line.empty()) continue;
    const std::size_t space = line.find(' ');
    const std::string_view directive = line.substr(0, space);
    // Without a space, npos + 1 would wrap to 0 and take the whole line as the origin; the empty
    // view makes the check below reject it. With two spaces the origin begins with a space and is
    // rejected too.
    const std::string_view origin = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    std::vector<std::string>* list = directive == "script-src"    ? &sources.script
                                     : directive == "connect-src" ? &sources.connect
                                     : directive == "frame-src"   ? &sources.frame
                                                                  : nullptr;
    if (list != nullptr && is_https_origin(origin)) {
      list->emplace_back(origin);
    } else {
      LOG_WARN(LOG_TARGET, "忽略无效的策略来源: {}", line);
    }
  }
  return sources;
}

PolicySources declared_policy_sources(const EmbeddedAssets& assets) {
  const auto bytes = assets.get(POLICY_SOURCES_KEY);
  // With no readable declaration the lists stay empty, which leaves the policy at its strictest
  // form.
  if (!bytes) return {};
  return parse_policy_sources(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Hashes and origins are inserted verbatim. Each hash must therefore already be a full source
// expression with its single quotes, and origins from elsewhere than parse_policy_sources need the
// same checking first.
std::string content_security_policy(std::span<const std::string_view> script_hashes, const PolicySources& sources) {
  const auto append = [](std::string& policy, std::span<const std::string> origins) {
    for (const std::string& origin : origins) {
      policy.push_back(' ');
      policy.append(origin);
    }
  };
  std::string policy = "default-src 'self'; script-src 'self'";
  for (std::string_view hash : script_hashes) {
    policy.push_back(' ');
    policy.append(hash);
  }
  // Each append has to run before the next "; " is written, since the origins belong to the
  // directive still open at the end of the string.
  append(policy, sources.script);
  policy.append("; style-src 'self' 'unsafe-inline'; img-src 'self'; connect-src 'self'");
  append(policy, sources.connect);
  policy.append("; frame-src");
  // 'none' is only meaningful as the sole source of a directive, so it is left out as soon as one
  // frame origin is declared.
  if (sources.frame.empty()) policy.append(" 'none'");
  append(policy, sources.frame);
  policy.append("; form-action 'none'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
  return policy;
}

// serve_asset_request calls this for each HTML answer, so the declarations are read and parsed
// anew every time and a bad line is logged again.
std::string content_security_policy(const EmbeddedAssets& assets) {
  return content_security_policy(assets.script_hashes(), declared_policy_sources(assets));
}

}  // namespace trovia::context
