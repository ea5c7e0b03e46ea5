// The zip archive of one day's log that the log upload sends: one regular-file
// entry, Deflate at the compressor's default level, Unix permissions 0755, and
// the moment it was packed in the DOS date and time fields as UTC wall time
// (1980-01-01 00:00:00 for a year outside 1980..2107, which those fields cannot
// hold). Written with libarchive's zip writer, in the archive module
// (src/zip/archive_module.h): creating the file loads the module, and fails with
// the module's error when it cannot be loaded.
//
// The writer is a session with the upload's steps in their order, so that each
// failure can be told by the step it happened in: create the file, start the
// entry, write its bytes, finish the archive.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "src/zip/archive_module.h"

namespace trovia::ui {

class LogZipWriter {
 public:
  // Creates (or truncates) the zip file at `path`.
  static std::expected<LogZipWriter, std::string> create(const std::string& path);

  // Starts the one entry, `name`, dated `packed_at`.
  std::expected<void, std::string> start_entry(std::string_view name, std::chrono::system_clock::time_point packed_at);
  std::expected<void, std::string> write(std::string_view bytes);
  // Writes the central directory and closes the file.
  std::expected<void, std::string> finish();

 private:
  LogZipWriter(const zip::ArchiveCalls& calls, zip::ZipWritingHandle writing)
      : calls_(&calls), writing_(std::move(writing)) {}

  const zip::ArchiveCalls* calls_;
  zip::ZipWritingHandle writing_;
};

}  // namespace trovia::ui
