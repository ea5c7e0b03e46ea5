/*
 * Each request function first asks network_calls() for the module's table, turns a failed load
 * into its own error, and otherwise calls through the table.
 */
#include "src/http/http_client.h"

#include "src/http/network_module.h"

namespace trovia::http {

const std::expected<const NetworkCalls*, std::string>& network_calls() {
  return platform::program_module_calls<kNetworkModule, NetworkCalls>();
}

// A failed load also comes back as a refusal, so nullopt means both that the module is there and
// that the URL is allowed.
std::optional<std::string> refuse_url(std::string_view url) {
  const auto& calls = network_calls();
  if (!calls) return calls.error();
  if (auto refusal = (*calls)->check_url(url)) return refusal_text(*refusal, url);
  return std::nullopt;
}

std::expected<Response, std::string> get(const std::string& url, const GetLimits& limits) {
  const auto& calls = network_calls();
  if (!calls) return std::unexpected(calls.error());
  return (*calls)->get(url, limits);
}

std::expected<Response, std::string> get_to_file(const std::string& url, int fd, const GetLimits& limits) {
  const auto& calls = network_calls();
  if (!calls) return std::unexpected(calls.error());
  return (*calls)->get_to_file(url, fd, limits);
}

}  // namespace trovia::http
