/*
 * Builds and recognises URLs of the page origin and answers requests for them from the embedded
 * assets. A URL outside the origin and a path without an asset both get a 404 with an empty body.
 */
#include "src/shell/page_scheme.h"

#include "context/assets/asset_request.h"

namespace trovia::shell {

std::string page_url(std::string_view path) {
  std::string url(PAGE_ORIGIN);
  if (!path.starts_with('/')) url.push_back('/');
  url.append(path);
  return url;
}

bool is_page_url(std::string_view uri) {
  if (!uri.starts_with(PAGE_ORIGIN)) return false;
  const std::string_view rest = uri.substr(PAGE_ORIGIN.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

SchemeReply answer_page_request(const context::EmbeddedAssets& assets, std::string_view uri) {
  SchemeReply reply;
  if (!is_page_url(uri)) {
    reply.status = 404;
    reply.content_type = "text/plain";
    return reply;
  }
  std::string_view path = uri.substr(PAGE_ORIGIN.size());
  // Only the fragment is cut; a query such as "?_rsc=x" is passed on to serve_asset_request.
  if (const std::size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  std::optional<context::AssetResponse> asset = context::serve_asset_request(assets, path.empty() ? "/" : path);
  if (!asset) {
    reply.status = 404;
    reply.content_type = "text/plain";
    return reply;
  }
  reply.content_type = std::move(asset->content_type);
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (asset->content_security_policy) {
    reply.headers.emplace_back("Content-Security-Policy", std::move(*asset->content_security_policy));
  }
  reply.body = std::move(asset->body);
  return reply;
}

}  // namespace trovia::shell
