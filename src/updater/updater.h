// The updater: asks the update endpoint for its release manifest, offers a newer
// version than the running one, and downloads, verifies and installs it.
//
// Release manifest (JSON):
//   {"version":"0.7.0", "notes":"…", "pub_date":"2026-12-01T10:00:00Z",
//    "platforms":{"linux-x86_64":{"url":"https://…/trovia_0.7.0_amd64.deb",
//                                 "signature":"<Base64 of the .minisig file>"}}}
// `version` may carry a leading "v". Only the entry of this platform is read.
//
// What is trusted, in order: the endpoint and the download URL must be https
// (http only to this machine); the package must carry a minisign signature by the
// configured public key, prehashed or legacy; and the signature's trusted comment
// must hold the field "version:<offered version>" (fields are separated by
// blanks or tabs), so that a package signed for an older release cannot be
// offered as a newer one. The package is written as it arrives to
// "<name>.part" in the download folder (0700, the file 0600), never held in
// memory, and verified there; only a package that passed every check gets its
// name and is handed to the installer; the part file of one that did not is
// removed.
//
// Concurrency: check() and download_and_install() keep no state between calls;
// any thread may call them, several at once.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context/config/semver.h"
#include "src/http/http_client.h"
#include "tessera/json/value.h"

namespace trovia::updater {

// This build's platform key in the manifest.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

// -1, 0 or 1 as a is lower than, of the same precedence as, or higher than b
// (semver.org's rule: build parts do not count; a pre-release is lower than its
// release; identifiers compare numerically when both are numbers).
int compare_precedence(const context::SemVer& a, const context::SemVer& b);

struct Update {
  std::string version;          // the offered version, as the manifest writes it without a "v"
  std::string current_version;  // the running one
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
  tessera::json::Value raw;  // the whole manifest
};

// The check result as the pages receive it: {"version","currentVersion","date",
// "body","rawJson"}, null members where the manifest gave none.
tessera::json::Value update_to_json(const Update& update);

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // the Base64 text of the .pub file
  context::SemVer current;
  std::filesystem::path download_dir;
  http::GetLimits manifest_limits{.max_body = std::size_t{1} << 20};
  http::GetLimits package_limits{.total = std::chrono::seconds{1800}, .max_body = std::size_t{1} << 30};
};

// Opens a verified package with the desktop's program for its kind.
using Installer = std::function<std::expected<void, std::string>(const std::filesystem::path& package)>;

class Updater {
 public:
  Updater(UpdaterConfig config, Installer install) : config_(std::move(config)), install_(std::move(install)) {}

  // The offered update when the first endpoint that answers offers a version
  // higher than the running one; nullopt when it offers none. An error when no
  // endpoint answers with a manifest that reads.
  std::expected<std::optional<Update>, std::string> check() const;

  // Downloads the package, verifies it, writes it to the download folder and
  // hands it to the installer.
  std::expected<void, std::string> download_and_install(const Update& update) const;

 private:
  std::expected<std::optional<Update>, std::string> read_manifest(const std::string& endpoint) const;

  UpdaterConfig config_;
  Installer install_;
};

// The parsed manifest of `text` against the running version (exposed for tests).
std::expected<std::optional<Update>, std::string> parse_manifest(std::string_view text, const context::SemVer& current);

}  // namespace trovia::updater
