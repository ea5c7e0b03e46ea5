#include "src/ui/log_zip.h"

#include <ctime>

#include <fmt/format.h>

namespace trovia::ui {

namespace {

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

std::expected<LogZipWriter, std::string> LogZipWriter::create(const std::string& path) {
  const auto& calls = zip::archive_calls();
  if (!calls) return std::unexpected(calls.error());
  auto writing = (*calls)->create_writing(path.c_str());
  if (!writing) return std::unexpected(std::move(writing.error()));
  return LogZipWriter(**calls, zip::ZipWritingHandle(*writing));
}

std::expected<void, std::string> LogZipWriter::start_entry(std::string_view name,
                                                           std::chrono::system_clock::time_point packed_at) {
  return calls_->start_entry(writing_.get(), std::string(name).c_str(), 0755,
                             local_instant_showing(dos_wall_fields(packed_at)));
}

std::expected<void, std::string> LogZipWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    auto taken = calls_->write_data(writing_.get(), bytes.data(), bytes.size());
    if (!taken) return std::unexpected(std::move(taken.error()));
    bytes.remove_prefix(*taken);
  }
  return {};
}

std::expected<void, std::string> LogZipWriter::finish() { return calls_->close_writing(writing_.get()); }

}  // namespace trovia::ui
