/*
 * Turns a footer into bytes and back, and cuts a stored file into body and footer. On writing,
 * body bytes pass through FooterWriter, which feeds them to a running CRC, and its terminate puts
 * Footer::to_bytes behind them. On reading, footer_extract works backwards from the file's end:
 * the last 8 bytes give the length of the JSON before them, from_json parses it, and what remains
 * in front is the body. A foreign index format is no error there; the caller has to ask
 * check_compatible.
 */
#include "tessera/directory/footer.h"

#include <fmt/format.h>

#include "tessera/common/endian.h"
#include "tessera/core/debug_fmt.h"
#include "tessera/core/poison_lock.h"
#include "tessera/json/json.h"

namespace tessera::directory {
namespace {

// Lets footer_extract hand on a JSON failure as an ordinary I/O error, with the reader's text
// unchanged.
IoError to_io_error(const json::Error& e) {
  return IoError(e.is_eof() ? IoErrorKind::UnexpectedEof : IoErrorKind::InvalidData, e.to_string());
}

// The two records keep the array form's message of a longer array: "N elements in sequence".
constexpr json::ExtraElements kExtra = json::ExtraElements::CountOnly;

json::Result<Version> read_version(json::Cursor& in) {
  std::optional<std::uint32_t> major, minor, patch, index_format_version;
  auto read = json::read_record(
      in, {.expecting = "struct Version", .extra = kExtra},
      {
          {"major", json::Presence::Required, json::into(major, json::read_u32)},
          {"minor", json::Presence::Required, json::into(minor, json::read_u32)},
          {"patch", json::Presence::Required, json::into(patch, json::read_u32)},
          {"index_format_version", json::Presence::Required, json::into(index_format_version, json::read_u32)},
      });
  // Past this check the required fields have been filled in, so the optionals below can be
  // dereferenced.
  if (!read) return std::unexpected(std::move(read.error()));
  return Version{*major, *minor, *patch, *index_format_version};
}

json::Result<Footer> read_footer(json::Cursor& in) {
  std::optional<Version> version;
  std::optional<std::uint32_t> crc;
  auto read = json::read_record(in, {.expecting = "struct Footer", .extra = kExtra},
                                {
                                    {"version", json::Presence::Required, json::into(version, read_version)},
                                    {"crc", json::Presence::Required, json::into(crc, json::read_u32)},
                                });
  if (!read) return std::unexpected(std::move(read.error()));
  return Footer{*version, *crc};
}

}  // namespace

std::string Footer::to_json() const {
  json::Writer w(json::Style::Compact);
  // The fixed text takes 71 bytes and five numbers of at most ten digits add 50, so 121 bytes fit
  // without regrowth.
  w.reserve(128);
  w.begin_object();
  w.key("version");
  w.begin_object();
  w.key("major");
  w.u64(version.major);
  w.key("minor");
  w.u64(version.minor);
  w.key("patch");
  w.u64(version.patch);
  w.key("index_format_version");
  w.u64(version.index_format_version);
  w.end_object();
  w.key("crc");
  w.u64(crc);
  w.end_object();
  return w.take();
}

IoResult<Footer> Footer::from_json(std::string_view text) {
  auto footer = json::read_text(text, read_footer);
  if (!footer) return std::unexpected(to_io_error(footer.error()));
  return *footer;
}

std::string Footer::to_bytes() const {
  std::string out = to_json();
  // Taken before the append, so it counts the JSON alone. The header's example with crc 0 has 77
  // bytes, stored as 4d 00 00 00.
  const auto len = static_cast<std::uint32_t>(out.size());
  char words[8];
  common::store_u32_le(words, len);
  common::store_u32_le(words + 4, FOOTER_MAGIC_NUMBER);
  out.append(words, 8);
  return out;
}

std::expected<void, OpenReadError> Footer::check_compatible() const {
  if (is_compatible()) return {};
  return std::unexpected(OpenReadError::incompatible_index(Incompatibility{VERSION, version}));
}

void Footer::debug_to(std::string& out) const {
  core::debug_struct(out, "Footer").field("version", version).field("crc", crc).finish();
}

IoResult<std::pair<Footer, FileSlice>> footer_extract(const FileSlice& file) {
  const std::uint64_t len = file.len();
  if (len < 4) {
    return std::unexpected(IoError(IoErrorKind::UnexpectedEof,
                                   fmt::format("File corrupted. The file is smaller than 4 bytes (len={}).", len)));
  }
  // For 4 to 7 bytes, the unsigned len - 8 below would wrap around to a huge offset.
  if (len < 8) return std::unexpected(IoError::unexpected_eof());
  const common::OwnedBytes tail = TESSERA_TRY(file.read_bytes_slice(len - 8, len));
  if (tail.len() < 8) return std::unexpected(IoError::unexpected_eof());
  const std::uint32_t footer_len = common::load_u32_le(tail.data());
  const std::uint32_t magic = common::load_u32_le(tail.data() + 4);
  if (magic != FOOTER_MAGIC_NUMBER) {
    return std::unexpected(IoError::invalid_data(
        "Footer magic byte mismatch. File corrupted or index was created using old an tessera version which is not "
        "supported anymore. Please use tessera 0.15 or above to recreate the index."));
  }
  // The length comes from the file itself, so it is bounded before it decides how much to read.
  if (footer_len > FOOTER_MAX_LEN) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("Footer seems invalid as it suggests a footer len of {}. File is corrupted, or the index was "
                    "created with a different & old version of tessera.",
                    footer_len)));
  }
  // Once this fits in the file, the subtractions below cannot wrap. With len = 100 and a
  // footer_len of 77, total is 85: the JSON is [15, 92) and the body [0, 15).
  const std::uint64_t total = static_cast<std::uint64_t>(footer_len) + 8;
  if (len < total) {
    return std::unexpected(IoError(
        IoErrorKind::UnexpectedEof,
        fmt::format("File corrupted. The file is smaller than it's footer bytes (len={}).", total)));
  }
  const common::OwnedBytes json_bytes = TESSERA_TRY(file.read_bytes_slice(len - total, len - 8));
  Footer footer = TESSERA_TRY(Footer::from_json(json_bytes.as_string_view()));
  return std::pair{footer, file.slice(0, len - total)};
}

// ---------------------------------------------------------------------------

FooterWriter::FooterWriter(std::unique_ptr<common::TerminatingWrite> inner) : crc_(common::Crc32()), inner_(std::move(inner)) {}

common::TerminatingWrite& FooterWriter::inner(const char* operation) {
  if (!inner_ || !crc_) core::abort_with(fmt::format("FooterWriter::{} called after terminate", operation));
  return *inner_;
}

IoResult<std::size_t> FooterWriter::write(std::span<const std::uint8_t> bytes) {
  const std::size_t n = TESSERA_TRY(inner("write").write(bytes));
  // Only the accepted bytes count. If 6 of 10 are taken, the caller offers the other 4 again, and
  // hashing all 10 now would count those twice.
  crc_->update(bytes.first(n < bytes.size() ? n : bytes.size()));
  return n;
}

IoResult<void> FooterWriter::flush() { return inner("flush").flush(); }

// Gives 0 once terminate has run, the same value as for an empty body.
std::uint32_t FooterWriter::crc() const { return crc_ ? crc_->finalize() : 0; }

IoResult<void> FooterWriter::terminate() {
  // Called just for its check that the writer is not spent yet.
  inner("terminate");
  const common::Crc32 crc = *crc_;
  // Both members are emptied before anything can fail, so even after an error a second terminate
  // stops the program instead of appending another footer. The footer goes straight to the inner
  // writer and so stays out of the CRC.
  std::unique_ptr<common::TerminatingWrite> writer = std::move(inner_);
  crc_.reset();
  const std::string footer = Footer::of_crc(crc.finalize()).to_bytes();
  TESSERA_TRY_VOID(writer->write_all(footer));
  return writer->terminate();
}

}  // namespace tessera::directory
