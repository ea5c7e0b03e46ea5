// The archive module, "trovia-archive.so" beside the program: the zip reading of the
// content extraction (src/idx_store/content_extraction/zip_archive.h) and the zip writing
// of the log upload (src/ui/log_zip.h) on libarchive, which (with the compression and
// access-control libraries it pulls in) only this module links, so that a process that
// never opens an Office package nor packs a log never maps them. The program loads it on
// the first use, through the checked loader (src/platform/program_module.h).
//
// The module uses nothing of the program: what crosses is the table below, of types
// defined in headers alone. A reading or a writing is a handle the module made and only
// it frees. Every error is libarchive's message, without the line break some of its
// messages end in, so that it stays one log line.
//
//   trovia_archive_build   const char[]: the build the module belongs to
//   trovia_archive_calls   const ArchiveCalls: its calls
#pragma once

#include <cstddef>
#include <ctime>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/platform/program_module.h"

namespace trovia::zip {

struct ZipReading;  // one zip archive being read, member after member
struct ZipWriting;  // one zip file being written

// A member as the reader meets it: its name (UTF-8 when the archive says so) and
// whether its data is encrypted.
struct ReadMember {
  std::string name;
  bool encrypted = false;
};

struct ArchiveCalls {
  // Reads the zip archive open on `fd` from its start, through the seekable reader
  // (which starts from the central directory), in reads of `block` bytes. The
  // descriptor is only read and must outlive the reading.
  std::expected<ZipReading*, std::string> (*open_reading)(int fd, std::size_t block);
  // The next member in the order of the data; nullopt after the last.
  std::expected<std::optional<ReadMember>, std::string> (*next_member)(ZipReading* reading);
  // Up to `size` bytes of the current member's decompressed data into `buffer`; 0 at
  // its end.
  std::expected<std::size_t, std::string> (*read_data)(ZipReading* reading, char* buffer, std::size_t size);
  void (*free_reading)(ZipReading* reading);

  // Creates (or truncates) the file at `path` as a zip archive whose entries are
  // deflated, their sizes in a descriptor after the data in 32-bit fields.
  std::expected<ZipWriting*, std::string> (*create_writing)(const char* path);
  // Starts a regular-file entry `name` (UTF-8) with Unix permissions `mode`, dated
  // `mtime` (as libarchive reads it: in the local zone).
  std::expected<void, std::string> (*start_entry)(ZipWriting* writing, const char* name, unsigned mode,
                                                  std::time_t mtime);
  // Writes some of `size` bytes of the entry's data: how many were taken.
  std::expected<std::size_t, std::string> (*write_data)(ZipWriting* writing, const char* bytes, std::size_t size);
  // Writes the central directory and closes the file.
  std::expected<void, std::string> (*close_writing)(ZipWriting* writing);
  void (*free_writing)(ZipWriting* writing);
};

inline constexpr platform::ProgramModule kArchiveModule{"trovia-archive.so", "archive module", "trovia_archive_build",
                                                        "trovia_archive_calls"};

// The module's calls, loaded on the first use in the process; why it could not be
// loaded otherwise (every later call gives the same answer).
const std::expected<const ArchiveCalls*, std::string>& archive_calls();

// Frees a reading or a writing through the module that made it (loaded, as it made it).
struct ZipReadingFree {
  void operator()(ZipReading* reading) const noexcept { (*archive_calls())->free_reading(reading); }
};
struct ZipWritingFree {
  void operator()(ZipWriting* writing) const noexcept { (*archive_calls())->free_writing(writing); }
};
using ZipReadingHandle = std::unique_ptr<ZipReading, ZipReadingFree>;
using ZipWritingHandle = std::unique_ptr<ZipWriting, ZipWritingFree>;

}  // namespace trovia::zip
