// minisign public keys and signatures. The first byte picks what is decoded:
//   0  a public key file (its text or Base64)
//   1  a signature file, then checked against the seeds' key over a fixed text
//   2  a package length n (2 bytes), n package bytes, then a signature file:
//      the check of the package in memory and of the same bytes as an open file
//      must agree, refusal text included
// Nothing that reads may crash, and a parsed signature keeps its fields' sizes.
#include <sys/mman.h>
#include <unistd.h>

#include <sodium.h>

#include "fuzz/fuzz_input.h"
#include "src/updater/minisign.h"

namespace {

// The key pair the seeds are signed with (make_seeds derives the same one).
const trovia::updater::PublicKey& seed_key() {
  static const trovia::updater::PublicKey key = [] {
    if (sodium_init() < 0) __builtin_trap();
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed);
    trovia::updater::PublicKey k;
    for (std::size_t i = 0; i < 8; ++i) k.key_id[i] = static_cast<std::uint8_t>(0xA0 + i);
    std::copy(pk, pk + sizeof pk, k.key.begin());
    return k;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trovia::updater;
  tessera::fuzz::FuzzInput in(data, size);
  const int mode = in.take_u8() % 3;
  if (mode == 0) {
    (void)parse_public_key(in.rest_text());
    return 0;
  }
  std::span<const std::uint8_t> package;
  if (mode == 2) package = in.take_bytes(static_cast<std::size_t>(in.take_le(2)));
  auto signature = parse_signature(in.rest_text());
  if (!signature) return 0;
  if (mode == 1) {
    static constexpr std::string_view kText = "trovia update package";
    (void)verify(seed_key(), *signature,
                 std::span(reinterpret_cast<const std::uint8_t*>(kText.data()), kText.size()));
    return 0;
  }
  const auto in_memory = verify(seed_key(), *signature, package);
  const int fd = ::memfd_create("package", MFD_CLOEXEC);
  if (fd < 0) __builtin_trap();
  if (!package.empty() && ::write(fd, package.data(), package.size()) != static_cast<ssize_t>(package.size())) {
    __builtin_trap();
  }
  const auto from_file = verify_file(seed_key(), *signature, fd);
  ::close(fd);
  if (in_memory.has_value() != from_file.has_value()) __builtin_trap();
  if (!in_memory && in_memory.error() != from_file.error()) __builtin_trap();
  return 0;
}
