/*
 * Turns release manifests into updates and updates into installed packages. The flow has two
 * separate calls: a check walks the configured endpoints, fetches and parses a manifest and
 * compares versions; the caller later passes the resulting update to the download step. That step
 * checks the key, signature text and version field before any network traffic, then streams the
 * package to a part file, verifies it through the same descriptor, renames it and calls the
 * installer. Failures travel back as error texts, and the part file's owner object cleans up on
 * every early return.
 */
#include "src/updater/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "src/platform/private_files.h"
#include "src/updater/minisign.h"
#include "tessera/json/reader.h"

namespace trovia::updater {

namespace {

// An empty identifier counts as non-numeric, so it is compared as text.
bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Splits at dots and always yields at least one element: "rc.1" gives "rc" and "1", and a text
// without a dot gives itself. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> identifiers(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t dot = text.find('.');
    out.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

// semver.org's rule for two non-empty pre-release parts.
int compare_pre(std::string_view a, std::string_view b) {
  // The first differing identifier decides: "rc.2" against "rc.10" ties on "rc", then "2" is
  // shorter than "10", giving -1.
  const auto ia = identifiers(a), ib = identifiers(b);
  for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    const bool na = all_digits(ia[i]), nb = all_digits(ib[i]);
    int c = 0;
    if (na && nb) {
      // Numeric identifiers have no leading zeros, so the longer is the larger.
      c = ia[i].size() != ib[i].size() ? (ia[i].size() < ib[i].size() ? -1 : 1) : ia[i].compare(ib[i]);
    } else if (na != nb) {
      c = na ? -1 : 1;  // numbers are lower than other identifiers
    } else {
      c = ia[i].compare(ib[i]);
    }
    // The text comparison may return any negative or positive number, so it is reduced to -1 or 1
    // here.
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // With all shared identifiers equal, the longer list is higher: "alpha" is lower than "alpha.1".
  return compare_numbers(ia.size(), ib.size());
}

// A missing member and one of another type, null included, both give nullopt, so callers cannot
// tell them apart.
std::optional<std::string> member_text(const tessera::json::Value& object, std::string_view key) {
  const auto* v = object.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->str();
}

// True when the trusted comment holds the field "version:<version>".
bool comment_names_version(std::string_view comment, std::string_view version) {
  // Whole fields are compared, not substrings: looking for version 0.7.0 does not accept
  // "version:0.7.0-rc1".
  const std::string field = fmt::format("version:{}", version);
  std::size_t pos = 0;
  while (pos <= comment.size()) {
    const std::size_t end = std::min(comment.find_first_of(" \t", pos), comment.size());
    if (comment.substr(pos, end - pos) == field) return true;
    // After the last field, end is the comment's size, so pos passes it and the loop stops. Two
    // blanks in a row yield an empty field, which matches nothing.
    pos = end + 1;
  }
  return false;
}

// The last path segment of the download URL, kept to characters that are safe in
// a file name; "update" when nothing is left.
std::string package_file_name(std::string_view url) {
  std::string_view path = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
  path = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  std::string name;
  for (const char c : path) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-' || c == '+';
    name.push_back(safe ? c : '_');
  }
  while (!name.empty() && name.front() == '.') name.erase(name.begin());
  return name.empty() ? std::string("update") : name;
}

}  // namespace

int compare_precedence(const context::SemVer& a, const context::SemVer& b) {
  if (int c = compare_numbers(a.major, b.major)) return c;
  if (int c = compare_numbers(a.minor, b.minor)) return c;
  if (int c = compare_numbers(a.patch, b.patch)) return c;
  // Reached only when all three numbers tie. An empty pre-release part means a full release, so
  // 1.0.0 against 1.0.0-rc gives 1.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  return compare_pre(a.pre, b.pre);
}

// The download URL and signature get no members of their own; they appear only inside rawJson.
tessera::json::Value update_to_json(const Update& update) {
  using tessera::json::Value;
  auto text_or_null = [](const std::optional<std::string>& s) { return s ? Value::string(*s) : Value::null(); };
  Value out = Value::object();
  out.insert("version", Value::string(update.version));
  out.insert("currentVersion", Value::string(update.current_version));
  out.insert("date", text_or_null(update.date));
  out.insert("body", text_or_null(update.notes));
  out.insert("rawJson", update.raw);
  return out;
}

std::expected<std::optional<Update>, std::string> parse_manifest(std::string_view text, const context::SemVer& current) {
  auto manifest = tessera::json::parse(text);
  if (!manifest) return std::unexpected(fmt::format("the release manifest is not JSON: {}", manifest.error().message()));
  if (!manifest->is_object()) return std::unexpected(std::string("the release manifest is not a JSON object"));
  auto version_text = member_text(*manifest, "version");
  if (!version_text) return std::unexpected(std::string("the release manifest has no version"));
  std::string_view v = *version_text;
  if (v.starts_with('v')) v.remove_prefix(1);
  const auto offered = context::SemVer::parse(v);
  if (!offered) return std::unexpected(fmt::format("the release manifest's version {} is not a version", *version_text));
  // Tested before the platform entry is looked up, so a manifest that is not newer is a plain "no
  // update" even when it offers nothing for this platform.
  if (compare_precedence(*offered, current) <= 0) return std::optional<Update>();
  const auto* platforms = manifest->find("platforms");
  const auto* entry = platforms != nullptr ? platforms->find(kPlatformKey) : nullptr;
  if (entry == nullptr || !entry->is_object()) {
    return std::unexpected(fmt::format("the release manifest offers nothing for {}", kPlatformKey));
  }
  auto url = member_text(*entry, "url");
  auto signature = member_text(*entry, "signature");
  if (!url || !signature) return std::unexpected(fmt::format("the release manifest's {} entry lacks its url or signature", kPlatformKey));
  Update update;
  // Stored without the "v", since this exact text is later searched for in the signature's trusted
  // comment.
  update.version = std::string(v);
  update.current_version = current.to_string();
  update.date = member_text(*manifest, "pub_date");
  update.notes = member_text(*manifest, "notes");
  update.url = std::move(*url);
  update.signature = std::move(*signature);
  // Moved last: the date and notes are read from the manifest, and entry points into it.
  update.raw = std::move(*manifest);
  return std::optional<Update>(std::move(update));
}

std::expected<std::optional<Update>, std::string> Updater::read_manifest(const std::string& endpoint) const {
  auto response = http::get(endpoint, config_.manifest_limits);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) {
    return std::unexpected(fmt::format("the update endpoint {} answered with status {}", endpoint, response->status));
  }
  return parse_manifest(response->body, config_.current);
}

std::expected<std::optional<Update>, std::string> Updater::check() const {
  if (config_.endpoints.empty()) return std::unexpected(std::string("no update endpoint is configured"));
  std::string errors;
  // The first manifest that reads settles the answer, even if it offers no update; later endpoints
  // are tried only after an error. Their errors are joined with "; ".
  for (const auto& endpoint : config_.endpoints) {
    auto result = read_manifest(endpoint);
    if (result) return result;
    if (!errors.empty()) errors += "; ";
    errors += result.error();
  }
  return std::unexpected(errors);
}

namespace {

// The download while it is not yet verified: "<package>.part", owner-only,
// removed on scope exit unless it was renamed to the package.
class PartialDownload {
 public:
  static std::expected<PartialDownload, std::string> create(std::filesystem::path path) {
    // Opened for reading too, because verification reads back through this descriptor. O_TRUNC
    // drops what an earlier attempt left, and O_NOFOLLOW makes the open fail if the path itself is
    // a symbolic link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, platform::kPrivateFileMode);
    if (fd < 0) return std::unexpected(fmt::format("could not write {}: {}", path.string(), std::strerror(errno)));
    return PartialDownload(std::move(path), fd);
  }
  // The source is left with fd -1 and marked as kept, so its destructor neither closes the
  // descriptor nor removes the file now owned by the new object.
  PartialDownload(PartialDownload&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), kept_(std::exchange(other.kept_, true)) {}
  PartialDownload(const PartialDownload&) = delete;
  PartialDownload& operator=(const PartialDownload&) = delete;
  PartialDownload& operator=(PartialDownload&&) = delete;
  ~PartialDownload() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }

  int fd() const { return fd_; }

  // Closes the file and renames it to `package`.
  std::expected<void, std::string> keep_as(const std::filesystem::path& package) {
    // The descriptor is given up before the result is tested, so the destructor cannot close it
    // twice. A failed close or rename leaves kept_ false, and the part file is then removed.
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0) return std::unexpected(fmt::format("could not write {}: {}", path_.string(), std::strerror(errno)));
    std::error_code ec;
    std::filesystem::rename(path_, package, ec);
    if (ec) return std::unexpected(fmt::format("could not write {}: {}", package.string(), ec.message()));
    kept_ = true;
    return {};
  }

 private:
  PartialDownload(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

std::expected<void, std::string> Updater::download_and_install(const Update& update) const {
  auto key = parse_public_key(config_.public_key);
  if (!key) return std::unexpected(fmt::format("the configured public key does not read: {}", key.error()));
  auto signature = parse_signature(update.signature);
  if (!signature) return std::unexpected(fmt::format("the update's signature does not read: {}", signature.error()));
  // The trusted comment is only text at this point; verify_file below checks the global signature
  // that covers it. Comparing first spares a download that would be refused anyway.
  if (!comment_names_version(signature->trusted_comment, update.version)) {
    return std::unexpected(fmt::format("the update's signature is not for version {}", update.version));
  }
  if (auto refused = http::refuse_url(update.url)) return std::unexpected(std::move(*refused));
  if (auto made = platform::create_private_directories(config_.download_dir.string()); !made) {
    return std::unexpected(fmt::format("could not create {}: {}", config_.download_dir.string(), made.error().message()));
  }
  // The package goes straight to a file as it arrives and is verified there: the
  // program never holds it in memory.
  const auto package = config_.download_dir / package_file_name(update.url);
  auto partial = PartialDownload::create(package.string() + ".part");
  if (!partial) return std::unexpected(partial.error());
  auto response = http::get_to_file(update.url, partial->fd(), config_.package_limits);
  if (!response) return std::unexpected(response.error());
  // The body of such an answer may already be in the part file; returning removes it.
  if (response->status != 200) {
    return std::unexpected(fmt::format("the download of {} answered with status {}", update.url, response->status));
  }
  if (auto ok = verify_file(*key, *signature, partial->fd()); !ok) {
    return std::unexpected(fmt::format("the update was refused: {}", ok.error()));
  }
  if (auto kept = partial->keep_as(package); !kept) return std::unexpected(kept.error());
  // The package now has its final name and stays in the download folder even when the installer
  // reports an error.
  return install_(package);
}

}  // namespace trovia::updater
