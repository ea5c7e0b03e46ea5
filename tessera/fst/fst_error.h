// Errors of the transducer: either a transducer error of its own (`RawFstError`)
// or an I/O error of the byte sink, carried unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tessera/core/error.h"

namespace tessera::fst {

struct RawFstError {
  enum class Kind : std::uint8_t {
    Version,       // open: unsupported version (expected, got)
    Format,        // open: too short, or no root where one is needed (size)
    DuplicateKey,  // insert: key equal to the previous one (key)
    OutOfOrder,    // insert: key below the previous one (previous, key)
    CorruptNode,   // read: a node reaching outside the data (address)
  };

  Kind kind = Kind::Format;
  std::uint64_t expected = 0;  // Version
  std::uint64_t got = 0;       // Version
  std::uint64_t size = 0;      // Format: length of the data; CorruptNode: address
  std::vector<std::uint8_t> key;       // DuplicateKey, OutOfOrder (the key got)
  std::vector<std::uint8_t> previous;  // OutOfOrder

  static RawFstError version(std::uint64_t expected, std::uint64_t got);
  static RawFstError format(std::uint64_t size);
  static RawFstError duplicate_key(std::span<const std::uint8_t> key);
  static RawFstError out_of_order(std::span<const std::uint8_t> previous,
                                  std::span<const std::uint8_t> got);
  static RawFstError corrupt_node(std::uint64_t addr);

  // The message shown to people.
  std::string message() const;
  // Variant name and contents, e.g. `Version { expected: 2, got: 3 }`.
  std::string debug() const;
};

class FstError {
 public:
  explicit FstError(RawFstError raw) : value_(std::move(raw)) {}
  explicit FstError(IoError io) : value_(std::move(io)) {}

  bool is_io() const { return std::holds_alternative<IoError>(value_); }
  const RawFstError* raw() const { return std::get_if<RawFstError>(&value_); }
  const IoError* io() const { return std::get_if<IoError>(&value_); }

  // The text of what it carries.
  std::string message() const;
  // `Fst(<raw debug>)` or `Io(<io error>)`.
  std::string debug() const;

 private:
  std::variant<RawFstError, IoError> value_;
};

template <typename T>
using FstResult = std::expected<T, FstError>;

// A key as messages show it: its text when it is valid UTF-8, otherwise its byte
// values in decimal, as in [255, 254].
std::string display_key(std::span<const std::uint8_t> key);

}  // namespace tessera::fst
