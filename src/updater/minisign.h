// minisign public keys and signatures, and the check of a signature over a file.
//
// Public-key file (its text Base64-encoded once more in the configuration):
//   untrusted comment: <text>\n
//   <Base64 of 42 bytes: "Ed" | key id (8) | Ed25519 public key (32)>\n
//
// Signature file (likewise Base64-encoded once more in a release manifest):
//   untrusted comment: <text>\n
//   <Base64 of 74 bytes: algorithm (2) | key id (8) | signature (64)>\n
//   trusted comment: <text>\n
//   <Base64 of 64 bytes: global signature>\n
// The algorithm "ED" signs the BLAKE2b-512 digest of the file (prehashed, the
// default of current minisign); "Ed" signs the file itself (the legacy form). The
// global signature signs the 64 signature bytes followed by the trusted comment's
// text, so the trusted comment cannot be changed without the key.
//
// Checks, in this order: the file shapes and lengths, the algorithms, the key id
// against the public key's, the signature over the file, the global signature.
// Every refusal is an error text; nothing is trusted before its check.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace trovia::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// From the text of a .pub file, or from its Base64 form (as configured).
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// From the text of a .minisig file, or from its Base64 form (as in a manifest).
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Nothing when `signature` by `key` covers `data` and its trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data);

// The same check of the regular file open at `fd`, read from its start: the
// prehashed form is hashed in 64 KiB pieces; the legacy form, which signs the
// bytes themselves, is read through a read-only mapping of the file. Either way
// the file is never copied into memory.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature, int fd);

}  // namespace trovia::updater
