// How the desktop shell answers a request of the main window's webview from the asset table.
//
//   request path        key served        why
//   /search             /search.html      the path with ".html"
//   /setting/           /setting.html     one trailing "/" removed first
//   /  and ""           /index.html       an empty path is "index.html"
//   /%73earch.html      /search.html      percent-decoded before the lookup
//   /search?_rsc=1      /search.html      the query is ignored
//   /docs               /docs/index.html  the path with "/index.html", when stored
//   /Search.html        /index.html       keys are case-sensitive; anything else falls back
//
// Each fallback is logged at debug level, target trovia::context::assets; a request that not
// even "/index.html" answers is logged at error level and fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets/embedded_assets.h"

namespace trovia::context {

struct AssetResponse {
  std::string key;  // the table key that answered
  std::string content_type;
  std::vector<std::uint8_t> body;
  // Set for HTML documents: the policy the shell sends with them.
  std::optional<std::string> content_security_policy;
};

// The table key that a request path (query and fragment allowed) is looked up under first:
// steps 1 and 2 of the resolution above.
std::string asset_key_for_request(std::string_view request);

// Resolves and reads the answer to `request`; nothing when no key answers it.
std::optional<AssetResponse> serve_asset_request(const EmbeddedAssets& assets, std::string_view request);

// The MIME type of a key by its extension or, for an unknown extension, by the leading bytes.
std::string_view content_type_for(std::string_view key, std::span<const std::uint8_t> bytes);

// The origins besides our own that the front end's build uses, by directive, in the asset
// POLICY_SOURCES_KEY: one "<directive> <origin>" a line, the directive one of "script-src"
// (the vendor's file picker loads its library from such an origin once the user asks for
// it), "connect-src" (the account server), "frame-src" (the picker's own window), and the
// origin "https://" + host [+ ":" port] and nothing else. A line of any other form is logged
// and left out, so the file can add an origin to the policy but never a keyword, a wildcard
// or another directive. A build without accounts declares none.
inline constexpr std::string_view POLICY_SOURCES_KEY = "/csp-sources.txt";
struct PolicySources {
  std::vector<std::string> script;
  std::vector<std::string> connect;
  std::vector<std::string> frame;
};
PolicySources parse_policy_sources(std::string_view text);
PolicySources declared_policy_sources(const EmbeddedAssets& assets);

// Whether `text` is an https origin as above: lower-case host of letters, digits, "." and
// "-", an optional port of 1 to 5 digits, no path, no trailing "/".
bool is_https_origin(std::string_view text);

// The policy of our HTML documents: everything from our own origin only, scripts with one of
// the given hashes, and the declared origins for scripts, requests and frames besides; style
// attributes inline (the pre-rendered start-up screen has them); no plugins, no forms sent
// anywhere, no <base> elsewhere, no framing. Without declared frames no frame loads at all.
std::string content_security_policy(std::span<const std::string_view> script_hashes,
                                    const PolicySources& sources = {});

// The policy built from the table's own hashes and declared sources.
std::string content_security_policy(const EmbeddedAssets& assets);

}  // namespace trovia::context
