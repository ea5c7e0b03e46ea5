/*
 * Parses minisign public keys and signatures and checks a signature against bytes in memory or an
 * open file. The parsers turn the text into fixed-size fields, testing lengths before they copy.
 * Both verify functions compare the key ids first, then take either the data itself or its hash,
 * as the signature's prehashed flag says, and end in check_signed. Success is an empty expected,
 * failure a text naming the step that refused.
 */
#include "src/updater/minisign.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "tessera/common/base64.h"

namespace trovia::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// Ends in a space, unlike kUntrusted, because its length is what parse_signature cuts off:
// "trusted comment: v1" must leave "v1", without a leading space.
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
  // Only line ends at the very end are removed, so that the newline closing a file does not reach
  // the Base64 decoder.
  std::string trimmed(text);
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
  auto bytes = decode(trimmed, what);
  if (!bytes) return std::unexpected(bytes.error());
  // A view into `bytes`, which ends with this function; the return therefore makes a string of its
  // own.
  const std::string_view decoded(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!decoded.starts_with(kUntrusted)) return std::unexpected(std::string(what) + " does not begin with an untrusted comment");
  return std::string(decoded);
}

// The lines of `text`, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The results are views into `text`, so the caller keeps that text alive while using them.
  // "a\r\nb\n" gives "a" and "b": the final newline adds no empty line, but a blank line in
  // between counts as one.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without a further newline the line above already took the rest. Going on would compute npos
    // + 1, which wraps to 0, remove nothing and repeat forever.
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
  // 42 is 2 bytes of algorithm, 8 of key id and 32 of key, which gives the offsets 2 and 10 below.
  // The exact test keeps the copies inside the buffer.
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
  // Lines past the fourth are ignored.
  if (lines.size() < 4) return std::unexpected(std::string("the signature file does not have four lines"));
  auto sig = decode(lines[1], "the signature line");
  if (!sig) return std::unexpected(sig.error());
  // The layout is that of the key line with a longer tail: 2 + 8 + 64 = 74 bytes.
  if (sig->size() != 74) return std::unexpected(std::string("the signature line does not hold 74 bytes"));
  Signature s;
  // The case of the second letter decides what was signed: "ED" the BLAKE2b hash of the file, "Ed"
  // the file's own bytes.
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
  // Kept without its prefix and line end, because check_signed hashes in exactly these bytes; one
  // more or less and the global signature fails.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode(lines[3], "the global signature");
  if (!global) return std::unexpected(global.error());
  if (global->size() != 64) return std::unexpected(std::string("the global signature does not hold 64 bytes"));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

namespace {

// The checks after the signature over the file: its key, then the global
// signature over the signature bytes and the trusted comment.
std::expected<void, std::string> check_signed(const PublicKey& key, const Signature& signature,
                                              std::span<const std::uint8_t> message) {
  // `message` must already be in the form the flag calls for, the digest or the raw data; this
  // function does not look at `prehashed`.
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the signature does not match the file"));
  }
  // The signed text is the 64 signature bytes directly followed by the comment, so a 10-byte
  // comment makes 74 bytes. Including the signature ties the comment to it: a comment taken from
  // another signature does not pass.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the trusted comment does not match its signature"));
  }
  return {};
}

// Called first by both verify functions, which also gets libsodium initialized before they hash or
// check. Matching ids prove nothing by themselves; the test tells a wrong key apart from a changed
// file.
std::expected<void, std::string> check_key(const PublicKey& key, const Signature& signature) {
  sodium_ready();
  if (signature.key_id != key.key_id) return std::unexpected(std::string("the signature was made with another key"));
  return {};
}

using Digest = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

// An unmapped region on scope exit.
struct Mapping {
  // Starts as MAP_FAILED, the value mmap returns on failure, so the destructor unmaps only a
  // region that exists. Do not copy a Mapping, as both copies would unmap the same region.
  void* address = MAP_FAILED;
  std::size_t size = 0;
  ~Mapping() {
    if (address != MAP_FAILED) ::munmap(address, size);
  }
};

std::string os_text(int code) { return std::error_code(code, std::system_category()).message(); }

}  // namespace

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
  if (auto ok = check_key(key, signature); !ok) return ok;
  if (!signature.prehashed) return check_signed(key, signature, data);
  Digest digest{};
  // An unkeyed hash of the greatest length, 64 bytes. verify_file must use the same length and no
  // key, or the two would disagree on the same content.
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  return check_signed(key, signature, digest);
}

// Leaves `fd` open and its file position unmoved, since both mmap and pread are given their
// offsets.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature, int fd) {
  if (auto ok = check_key(key, signature); !ok) return ok;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected("the file cannot be read: " + os_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("the file is not a regular file"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (!signature.prehashed) {
    // The legacy form signs the file itself, which Ed25519 cannot take in pieces:
    // it is read through a mapping, pages the kernel may drop again, not a copy.
    if (size == 0) return check_signed(key, signature, {});
    // An empty file was handled above because mmap refuses a length of 0. This test matters where
    // size_t has 32 bits and a larger size would be cut short by the cast.
    if (size > std::numeric_limits<std::size_t>::max()) return std::unexpected(std::string("the file is too large"));
    Mapping map;
    map.size = static_cast<std::size_t>(size);
    map.address = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map.address == MAP_FAILED) return std::unexpected("the file cannot be read: " + os_text(errno));
    // The span points into the mapping, so `map` has to outlive this call; it is unmapped once the
    // result is made.
    return check_signed(key, signature, std::span(static_cast<const std::uint8_t*>(map.address), map.size));
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  // Reading in pieces of 64 KiB keeps memory use the same for files of different sizes. With full
  // reads, 150000 bytes come as 65536, 65536 and 18928.
  std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
  std::uint64_t offset = 0;
  while (offset < size) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    // An interrupted read has not moved `offset`, so the next round asks for the same piece again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("the file cannot be read: " + os_text(errno));
    // Zero bytes before `size` is reached means the file was shortened after fstat; without this
    // exit the loop would never end.
    if (n == 0) return std::unexpected(std::string("the file ended while it was read"));
    crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    // Advances by what was really read, as pread may return less than a full buffer.
    offset += static_cast<std::uint64_t>(n);
  }
  Digest digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return check_signed(key, signature, digest);
}

}  // namespace trovia::updater
