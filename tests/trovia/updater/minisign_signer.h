// A minisign key pair and the files made with it, as the release process makes
// them: for the updater's tests and the fuzz seeds.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tessera/common/base64.h"

namespace trovia::updater::testing {

inline std::string b64(const std::string& bytes) {
  return tessera::common::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string key_id;

  // A fresh key pair, or the one derived from `seed`.
  explicit Signer(std::string id = "\x25\xC9\x61\x1E\xBC\xB2\xC6\x41",
                  std::optional<std::array<unsigned char, crypto_sign_SEEDBYTES>> seed = std::nullopt)
      : key_id(std::move(id)) {
    if (sodium_init() < 0) std::abort();
    if (seed) {
      crypto_sign_seed_keypair(pk, sk, seed->data());
    } else {
      crypto_sign_keypair(pk, sk);
    }
  }

  // The text of the .pub file.
  std::string public_key_file() const {
    const std::string line = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return "untrusted comment: minisign public key\n" + b64(line) + "\n";
  }
  // Its Base64, as the configuration holds it.
  std::string public_key() const { return b64(public_key_file()); }

  // The Base64 of the .minisig file over `data`.
  std::string sign(const std::string& data, const std::string& trusted, bool prehashed = true) const {
    if (!prehashed) return sign_message(data, trusted, false);
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    return sign_message(std::string(reinterpret_cast<const char*>(digest), sizeof digest), trusted, true);
  }

  // The Base64 of the .minisig file whose signature covers `message`: the file's
  // BLAKE2b-512 digest when `prehashed`, else the file itself.
  std::string sign_message(const std::string& message, const std::string& trusted, bool prehashed) const {
    return b64(signature_file(message, trusted, prehashed));
  }

  // The text of that .minisig file.
  std::string signature_file(const std::string& message, const std::string& trusted, bool prehashed) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    const std::string sig_bytes(reinterpret_cast<const char*>(sig), sizeof sig);
    const std::string global_input = sig_bytes + trusted;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk);
    const std::string line = std::string(prehashed ? "ED" : "Ed") + key_id + sig_bytes;
    return "untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " + trusted +
           "\n" + b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
  }
};

}  // namespace trovia::updater::testing
