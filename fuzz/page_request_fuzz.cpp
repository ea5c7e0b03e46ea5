// The scheme handler's answer to a request of the webview, for any URL, from the embedded
// table; and the policy sources a build may declare. A URL outside our origin is never
// served; a served page has a type and, when it is HTML, the policy; a declared source is a
// plain https origin, so the policy never gains a keyword, a wildcard or a directive.
#include <string>
#include <string_view>

#include "context/assets/asset_request.h"
#include "fuzz/fuzz_input.h"
#include "src/shell/page_scheme.h"
#include "tessera/log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trovia;
  const tessera::fuzz::FuzzInput in(data, size);
  const std::string_view text = in.rest_text();
  tessera::log::ScopedCapture quiet(tessera::log::Level::Warn);  // the fallbacks' and refusals' lines
  const context::EmbeddedAssets& assets = context::EmbeddedAssets::built_in();
  const shell::SchemeReply reply = shell::answer_page_request(assets, text);
  if (!shell::is_page_url(text) && reply.status != 404) __builtin_trap();
  if (reply.status == 200) {
    if (reply.content_type.empty()) __builtin_trap();
    bool policy = false;
    for (const auto& [name, value] : reply.headers) policy = policy || name == "Content-Security-Policy";
    if (policy != (reply.content_type == "text/html")) __builtin_trap();
  }
  (void)context::asset_key_for_request(text);

  const context::PolicySources sources = context::parse_policy_sources(text);
  for (const auto* list : {&sources.script, &sources.connect, &sources.frame}) {
    for (const std::string& origin : *list) {
      if (!context::is_https_origin(origin) || origin.find_first_of(" ;'*,") != std::string::npos) __builtin_trap();
    }
  }
  return 0;
}
