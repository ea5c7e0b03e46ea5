#include "src/ui/log_zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>

#include <fmt/format.h>

namespace trovia::ui {

namespace {

// The writer's last error, without the line break libarchive may end it with.
std::string zip_error_text(struct archive* a) {
  const char* text = archive_error_string(a);
  std::string_view s = text != nullptr ? text : "unknown zip writer error";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  return std::string(s);
}

// The UTC wall clock of `t`, or 1980-01-01 00:00:00 when its year has no DOS form.
std::tm dos_wall_fields(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  if (::gmtime_r(&secs, &utc) == nullptr || utc.tm_year < 80 || utc.tm_year > 207) {
    utc = std::tm{};
    utc.tm_year = 80;
    utc.tm_mday = 1;
  }
  return utc;
}

// libarchive fills the DOS fields from the entry's time read in the local zone.
// The entry therefore gets the local instant whose wall clock shows the UTC wall
// time wanted. (Where that wall time falls in a local daylight-saving gap no
// local instant shows it, and the fields come out one hour late.)
std::time_t local_instant_showing(std::tm wall) {
  wall.tm_isdst = -1;
  return std::mktime(&wall);
}

}  // namespace

void LogZipWriter::Free::operator()(struct archive* a) const { archive_write_free(a); }

std::expected<LogZipWriter, std::string> LogZipWriter::create(const std::string& path) {
  struct archive* a = archive_write_new();
  if (a == nullptr) return std::unexpected(std::string("out of memory"));
  LogZipWriter writer(a);
  // The entry's size is not known when it starts: its sizes go in a descriptor
  // after the data, in 32-bit fields (zip64 is for archives past 4 GiB).
  if (archive_write_set_format_zip(a) != ARCHIVE_OK || archive_write_zip_set_compression_deflate(a) != ARCHIVE_OK ||
      archive_write_set_options(a, "zip:!zip64") != ARCHIVE_OK ||
      archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    return std::unexpected(zip_error_text(a));
  }
  return writer;
}

std::expected<void, std::string> LogZipWriter::start_entry(std::string_view name,
                                                            std::chrono::system_clock::time_point packed_at) {
  std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(archive_entry_new(), archive_entry_free);
  if (!entry) return std::unexpected(std::string("out of memory"));
  archive_entry_set_pathname_utf8(entry.get(), std::string(name).c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0755);
  archive_entry_set_mtime(entry.get(), local_instant_showing(dos_wall_fields(packed_at)), 0);
  if (archive_write_header(archive_.get(), entry.get()) != ARCHIVE_OK) {
    return std::unexpected(zip_error_text(archive_.get()));
  }
  return {};
}

std::expected<void, std::string> LogZipWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const la_ssize_t n = archive_write_data(archive_.get(), bytes.data(), bytes.size());
    if (n <= 0) return std::unexpected(zip_error_text(archive_.get()));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> LogZipWriter::finish() {
  if (archive_write_close(archive_.get()) != ARCHIVE_OK) return std::unexpected(zip_error_text(archive_.get()));
  return {};
}

}  // namespace trovia::ui
