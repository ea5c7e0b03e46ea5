#include "src/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tessera/common/base64.h"

namespace trovia::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

void sodium_ready() {
  // Thread-safe and idempotent; a failure leaves the checks below refusing.
  static const int ready = sodium_init();
  (void)ready;
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text, std::string_view what) {
  auto bytes = tessera::common::base64_decode(text);
  if (!bytes) return std::unexpected(std::string(what) + " is not Base64: " + bytes.error().message());
  return std::move(*bytes);
}

// The file's text: as given when it starts with the untrusted comment, else the
// Base64 of it.
std::expected<std::string, std::string> file_text(std::string_view text, std::string_view what) {
  if (text.starts_with(kUntrusted)) return std::string(text);
  std::string trimmed(text);
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
  auto bytes = decode(trimmed, what);
  if (!bytes) return std::unexpected(bytes.error());
  std::string out(bytes->begin(), bytes->end());
  if (!out.starts_with(kUntrusted)) return std::unexpected(std::string(what) + " does not begin with an untrusted comment");
  return out;
}

// The lines of `text`, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto file = file_text(text, "the public key");
  if (!file) return std::unexpected(file.error());
  const auto lines = lines_of(*file);
  if (lines.size() < 2) return std::unexpected(std::string("the public key has no key line"));
  auto bytes = decode(lines[1], "the public key line");
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != 42) return std::unexpected(std::string("the public key line does not hold 42 bytes"));
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::unexpected(std::string("the public key is not an Ed25519 key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  auto file = file_text(text, "the signature");
  if (!file) return std::unexpected(file.error());
  const auto lines = lines_of(*file);
  if (lines.size() < 4) return std::unexpected(std::string("the signature file does not have four lines"));
  auto sig = decode(lines[1], "the signature line");
  if (!sig) return std::unexpected(sig.error());
  if (sig->size() != 74) return std::unexpected(std::string("the signature line does not hold 74 bytes"));
  Signature s;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    s.prehashed = true;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    s.prehashed = false;
  } else {
    return std::unexpected(std::string("the signature's algorithm is not known"));
  }
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  if (!lines[2].starts_with(kTrusted)) return std::unexpected(std::string("the signature has no trusted comment"));
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode(lines[3], "the global signature");
  if (!global) return std::unexpected(global.error());
  if (global->size() != 64) return std::unexpected(std::string("the global signature does not hold 64 bytes"));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
  sodium_ready();
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("the signature was made with another key"));
  }
  int checked = -1;
  if (signature.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (checked != 0) return std::unexpected(std::string("the signature does not match the file"));
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the trusted comment does not match its signature"));
  }
  return {};
}

}  // namespace trovia::updater
