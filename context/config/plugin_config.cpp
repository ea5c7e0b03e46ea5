/*
 * Turns the build's updater endpoint and key into the JSON tree the plugins read. The assertions
 * run the header's validators at compile time on the built-in values only; the two-argument
 * overload puts whatever it is given into the tree unchecked, and the overload without arguments
 * passes it the built-in pair.
 */
#include "context/config/plugin_config.h"

#include <string>

namespace trovia::context {

static_assert(valid_updater_endpoint(TROVIA_UPDATER_ENDPOINT),
              "TROVIA_UPDATER_ENDPOINT must be an https URL ending in /latest.json");
static_assert(valid_minisign_public_key(TROVIA_UPDATER_PUBKEY),
              "TROVIA_UPDATER_PUBKEY must be the 152-character Base64 text of a minisign public key file");

std::string_view updater_endpoint() { return TROVIA_UPDATER_ENDPOINT; }
std::string_view updater_public_key() { return TROVIA_UPDATER_PUBKEY; }

tessera::json::Value plugin_configuration(std::string_view endpoint, std::string_view public_key) {
  using tessera::json::Value;
  Value desktop = Value::object();
  desktop.insert("schemes", Value::array({Value::string(std::string(DEEP_LINK_SCHEME))}));
  Value deep_link = Value::object();
  // Inner objects are completed before they are moved into their parent, since the local is spent
  // afterwards.
  deep_link.insert("desktop", std::move(desktop));
  Value updater = Value::object();
  updater.insert("endpoints", Value::array({Value::string(std::string(endpoint))}));
  updater.insert("pubkey", Value::string(std::string(public_key)));
  Value plugins = Value::object();
  // Inserted before "updater" to follow the name order that the header states.
  plugins.insert("deep-link", std::move(deep_link));
  plugins.insert("updater", std::move(updater));
  return plugins;
}

tessera::json::Value plugin_configuration() { return plugin_configuration(updater_endpoint(), updater_public_key()); }

}  // namespace trovia::context
