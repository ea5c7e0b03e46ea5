#include "src/idx_store/content_extraction/zip_archive.h"

#include <archive_entry.h>

#include <fmt/format.h>

#include "tessera/json/utf8.h"

namespace trovia::idx_store::content_extraction {

namespace {

std::string error_of(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return fmt::format("{}: {}", what, text != nullptr ? text : "unknown archive error");
}

}  // namespace

std::expected<ZipArchive, std::string> ZipArchive::open(const std::string& path, std::uint64_t member_limit) {
  std::unique_ptr<archive, Closer> handle(archive_read_new());
  if (!handle) return std::unexpected("cannot create an archive reader");
  archive_read_support_format_zip_seekable(handle.get());
  if (archive_read_open_filename(handle.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK)
    return std::unexpected(error_of(handle.get(), "not a readable zip archive"));
  return ZipArchive(std::move(handle), member_limit);
}

std::expected<std::optional<ZipArchive::Member>, std::string> ZipArchive::next_member() {
  archive_entry* entry = nullptr;
  const int rc = archive_read_next_header(handle_.get(), &entry);
  if (rc == ARCHIVE_EOF) return std::nullopt;
  if (rc < ARCHIVE_WARN) return std::unexpected(error_of(handle_.get(), "damaged zip directory"));
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) name = archive_entry_pathname(entry);
  Member member{name != nullptr ? name : "", true};
  if (archive_entry_is_encrypted(entry)) member.readable = false;
  return member;
}

std::expected<void, std::string> ZipArchive::find_member(std::string_view name) {
  for (;;) {
    auto member = next_member();
    if (!member) return std::unexpected(member.error());
    if (!*member) return std::unexpected(fmt::format("no member {} in the archive", name));
    if ((*member)->name == name) {
      if (!(*member)->readable) return std::unexpected(fmt::format("member {} cannot be opened", name));
      return {};
    }
  }
}

std::expected<std::string, std::string> ZipArchive::read_text() {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const la_ssize_t n = archive_read_data(handle_.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) return std::unexpected(error_of(handle_.get(), "damaged member data"));
    if (out.size() + static_cast<std::uint64_t>(n) > limit_)
      return std::unexpected(fmt::format("member larger than {} bytes once decompressed", limit_));
    out.append(buffer, static_cast<std::size_t>(n));
  }
  if (!tessera::json::is_valid_utf8(out)) return std::unexpected("member is not valid UTF-8");
  return out;
}

}  // namespace trovia::idx_store::content_extraction
