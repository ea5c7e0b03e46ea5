// The footer that ends every file written through the managed directory.
//
//   +-------------+-------------------------+-------------+----------------+
//   | body (B)    | footer JSON (J bytes)   | J  u32 LE   | 1337 u32 LE    |
//   +-------------+-------------------------+-------------+----------------+
//                                                           39 05 00 00
//
// The JSON is compact, keys in this order:
//   {"version":{"major":0,"minor":17,"patch":0,"index_format_version":4},"crc":N}
// N is the CRC-32 (IEEE) of the body; an empty body has CRC 0. Nothing pads or
// aligns the footer, so a file is B + J + 8 bytes long.
//
// Reading checks, in this order: at least 4 bytes; 8 bytes readable; the magic;
// J <= 50000; J + 8 <= the file length; the JSON. The CRC is not recomputed on
// reading.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessera/common/crc32.h"
#include "tessera/core/error.h"
#include "tessera/core/version.h"
#include "tessera/directory/file_slice.h"
#include "tessera/common/write.h"

namespace tessera::directory {

inline constexpr std::uint32_t FOOTER_MAGIC_NUMBER = 1337;
inline constexpr std::uint32_t FOOTER_MAX_LEN = 50000;

struct Footer {
  Version version;
  std::uint32_t crc = 0;

  // A footer of this engine's version.
  static Footer of_crc(std::uint32_t crc) { return {VERSION, crc}; }

  // The compact JSON form shown above.
  std::string to_json() const;
  // Reads the JSON (keys in any order, unknown keys skipped, each key exactly
  // once, or the array forms [version, crc] and [major, minor, patch, format]).
  // A text that ends too early is UnexpectedEof, anything else wrong InvalidData;
  // the message is the JSON reader's, with its position.
  static IoResult<Footer> from_json(std::string_view text);

  // The whole footer: JSON, its length and the magic number.
  std::string to_bytes() const;

  // A file is readable when its index format is this engine's; major, minor and
  // patch are not compared.
  bool is_compatible() const { return version.index_format_version == VERSION.index_format_version; }
  // The refusal of an incompatible file: OpenReadError IncompatibleIndex.
  std::expected<void, OpenReadError> check_compatible() const;

  friend bool operator==(const Footer&, const Footer&) = default;
  void debug_to(std::string& out) const;
};

// Checks and splits a file into its footer and its body (a sub-slice sharing
// the handle).
IoResult<std::pair<Footer, FileSlice>> footer_extract(const FileSlice& file);

// Computes the CRC of every byte its inner writer accepts and appends the footer
// at terminate. Owns the inner writer, which it releases at terminate (or when
// discarded, without terminating it: such a file has no footer).
class FooterWriter final : public common::TerminatingWrite {
 public:
  explicit FooterWriter(std::unique_ptr<common::TerminatingWrite> inner);
  FooterWriter(const FooterWriter&) = delete;
  FooterWriter& operator=(const FooterWriter&) = delete;

  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override;
  using common::Write::write_all;
  IoResult<void> flush() override;
  // Writes the footer and terminates the inner writer; the first error is
  // returned. Afterwards the writer is spent: any further call stops the program.
  IoResult<void> terminate() override;

  // The CRC of the body so far.
  std::uint32_t crc() const;

 private:
  common::TerminatingWrite& inner(const char* operation);
  std::optional<common::Crc32> crc_;
  std::unique_ptr<common::TerminatingWrite> inner_;
};

}  // namespace tessera::directory
