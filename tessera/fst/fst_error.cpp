/*
 * Builds the transducer's errors and turns them into text. Each factory sets the kind and only the
 * fields that kind uses, and `message` and `debug` switch on the kind to read the same fields
 * back, so a change to one side needs the other. Keys are copied into the error, which can
 * therefore outlive the caller's spans. `FstError` passes both calls on to whichever error it
 * carries.
 */
#include "tessera/fst/fst_error.h"

#include <fmt/format.h>

#include "tessera/json/utf8.h"

namespace tessera::fst {
namespace {

// Prints the bytes as decimal numbers: the key "hi" gives [104, 105] and an empty key gives [].
std::string debug_bytes(std::span<const std::uint8_t> key) {
  return fmt::format("[{}]", fmt::join(key, ", "));
}

}  // namespace

// The text is returned as it is, without quotes or escapes, so a key "hi" shows as hi; control
// characters that are valid UTF-8 also pass through.
std::string display_key(std::span<const std::uint8_t> key) {
  const std::string_view text(reinterpret_cast<const char*>(key.data()), key.size());
  if (json::is_valid_utf8(text)) return std::string(text);
  return debug_bytes(key);
}

RawFstError RawFstError::version(std::uint64_t expected, std::uint64_t got) {
  RawFstError e;
  e.kind = Kind::Version;
  e.expected = expected;
  e.got = got;
  return e;
}

RawFstError RawFstError::format(std::uint64_t size) {
  RawFstError e;
  e.kind = Kind::Format;
  e.size = size;
  return e;
}

RawFstError RawFstError::duplicate_key(std::span<const std::uint8_t> key) {
  RawFstError e;
  e.kind = Kind::DuplicateKey;
  e.key.assign(key.begin(), key.end());
  return e;
}

// The rejected key goes into `key`, the same field `duplicate_key` fills, and the one before it
// into `previous`.
RawFstError RawFstError::out_of_order(std::span<const std::uint8_t> previous,
                                      std::span<const std::uint8_t> got) {
  RawFstError e;
  e.kind = Kind::OutOfOrder;
  e.previous.assign(previous.begin(), previous.end());
  e.key.assign(got.begin(), got.end());
  return e;
}

// The address travels in `size`, which both texts below read back as an address for this kind.
RawFstError RawFstError::corrupt_node(std::uint64_t addr) {
  RawFstError e;
  e.kind = Kind::CorruptNode;
  e.size = addr;
  return e;
}

std::string RawFstError::message() const {
  switch (kind) {
    case Kind::Version:
      return fmt::format(
          "Error opening FST: expected API version {}, got API version {}.\n"
          "The data is either not a transducer or was written by an incompatible version "
          "of the transducer code. It must be regenerated.",
          expected, got);
    case Kind::Format:
      return "Error opening FST: An unknown error occurred. This usually means you're trying\n"
             "to read data that isn't actually an encoded FST.";
    case Kind::DuplicateKey:
      return fmt::format("Error inserting duplicate key: {}.", display_key(key));
    case Kind::OutOfOrder:
      return fmt::format(
          "Error inserting out-of-order key: {}. (Previous key was {}.) Keys must be\n"
          "inserted in lexicographic order.",
          display_key(key), display_key(previous));
    case Kind::CorruptNode:
      return fmt::format("Error reading FST: the node at address {} does not fit in the data.",
                         size);
  }
  // Reached only if `kind` holds a value outside the enumerators, as each case returns.
  return {};
}

// Keys are shown as byte lists even when they are valid text, unlike in `message`. Doubled braces
// print as single ones, so a size of 5 gives Format { size: 5 }.
std::string RawFstError::debug() const {
  switch (kind) {
    case Kind::Version:
      return fmt::format("Version {{ expected: {}, got: {} }}", expected, got);
    case Kind::Format:
      return fmt::format("Format {{ size: {} }}", size);
    case Kind::DuplicateKey:
      return fmt::format("DuplicateKey {{ got: {} }}", debug_bytes(key));
    case Kind::OutOfOrder:
      return fmt::format("OutOfOrder {{ previous: {}, got: {} }}", debug_bytes(previous),
                         debug_bytes(key));
    case Kind::CorruptNode:
      return fmt::format("CorruptNode {{ addr: {} }}", size);
  }
  return {};
}

// A null `raw()` means the variant holds the `IoError`, which is why `io()` is dereferenced
// without a test.
std::string FstError::message() const {
  if (const auto* r = raw()) return r->message();
  return io()->message();
}

std::string FstError::debug() const {
  if (const auto* r = raw()) return "Fst(" + r->debug() + ")";
  return "Io(" + io()->debug() + ")";
}

}  // namespace tessera::fst
