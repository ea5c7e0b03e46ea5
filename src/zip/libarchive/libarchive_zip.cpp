// The archive module's calls (src/zip/archive_module.h) on libarchive.
#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <string_view>

#include "src/zip/archive_module.h"

namespace trovia::zip {

// Completed only here, so the program can hold a pointer to it but not look inside or delete it
// itself.
struct ZipReading {
  archive* handle;
};
struct ZipWriting {
  archive* handle;
};

namespace {

// The library's message for the last failure of `a`, without the line break some of
// its messages end in.
std::string error_of(archive* a, std::string_view fallback) {
  // The library returns null when it has recorded no message, and the fallback then keeps the
  // error from being blank.
  const char* text = archive_error_string(a);
  std::string_view message = text != nullptr ? text : fallback;
  // "bad header\r\n" becomes "bad header". The empty test comes first because back() may not be
  // called on a message stripped down to nothing.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.remove_suffix(1);
  return std::string(message);
}

std::expected<ZipReading*, std::string> open_reading(int fd, std::size_t block) {
  archive* a = archive_read_new();
  if (a == nullptr) return std::unexpected(std::string("cannot create an archive reader"));
  // No other format is registered, so an archive that is not a zip is not recognised.
  archive_read_support_format_zip_seekable(a);
  if (archive_read_open_fd(a, fd, block) != ARCHIVE_OK) {
    // The text belongs to the archive object, so it is copied out before the free.
    std::string error = error_of(a, "unknown archive error");
    archive_read_free(a);
    return std::unexpected(std::move(error));
  }
  return new ZipReading{a};
}

std::expected<std::optional<ReadMember>, std::string> next_member(ZipReading* reading) {
  archive_entry* entry = nullptr;
  const int rc = archive_read_next_header(reading->handle, &entry);
  if (rc == ARCHIVE_EOF) return std::nullopt;
  // Warnings (ARCHIVE_WARN) still deliver a usable entry and pass as a normal member. Only the
  // codes below it, failed and fatal, end in an error.
  if (rc < ARCHIVE_WARN) return std::unexpected(error_of(reading->handle, "unknown archive error"));
  // A name that cannot be converted to UTF-8 comes back null. Its unconverted bytes are used then,
  // and an empty name if there are none. The reader owns the entry and reuses it, so ReadMember
  // takes a copy of the name.
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) name = archive_entry_pathname(entry);
  return ReadMember{name != nullptr ? name : "", archive_entry_is_encrypted(entry) != 0};
}

std::expected<std::size_t, std::string> read_data(ZipReading* reading, char* buffer, std::size_t size) {
  const la_ssize_t n = archive_read_data(reading->handle, buffer, size);
  if (n < 0) return std::unexpected(error_of(reading->handle, "unknown archive error"));
  return static_cast<std::size_t>(n);
}

// Leaves the descriptor given to open_reading open, since it stays the caller's to close.
void free_reading(ZipReading* reading) {
  archive_read_free(reading->handle);
  delete reading;
}

std::expected<ZipWriting*, std::string> create_writing(const char* path) {
  archive* a = archive_write_new();
  if (a == nullptr) return std::unexpected(std::string("out of memory"));
  // The order matters: the deflate and "zip:" settings apply to a format already chosen, and all
  // of them must be set before the file is opened. The chain stops at the first failure, so the
  // message read below belongs to that step.
  if (archive_write_set_format_zip(a) != ARCHIVE_OK || archive_write_zip_set_compression_deflate(a) != ARCHIVE_OK ||
      archive_write_set_options(a, "zip:!zip64") != ARCHIVE_OK || archive_write_open_filename(a, path) != ARCHIVE_OK) {
    std::string error = error_of(a, "unknown zip writer error");
    archive_write_free(a);
    return std::unexpected(std::move(error));
  }
  return new ZipWriting{a};
}

std::expected<void, std::string> start_entry(ZipWriting* writing, const char* name, unsigned mode, std::time_t mtime) {
  // No size is set on the entry, so the writer finds it from the data and stores it after the
  // data.
  archive_entry* entry = archive_entry_new();
  if (entry == nullptr) return std::unexpected(std::string("out of memory"));
  archive_entry_set_pathname_utf8(entry, name);
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, static_cast<mode_t>(mode));
  archive_entry_set_mtime(entry, mtime, 0);
  const int rc = archive_write_header(writing->handle, entry);
  // The entry can go before the result is looked at, because the error message is kept in the
  // writer. Here even a warning counts as failure, unlike in next_member.
  archive_entry_free(entry);
  if (rc != ARCHIVE_OK) return std::unexpected(error_of(writing->handle, "unknown zip writer error"));
  return {};
}

std::expected<std::size_t, std::string> write_data(ZipWriting* writing, const char* bytes, std::size_t size) {
  const la_ssize_t n = archive_write_data(writing->handle, bytes, size);
  // Taking no bytes is a failure too, so a caller that loops until all is taken cannot spin
  // forever. Call it only with bytes to write.
  if (n <= 0) return std::unexpected(error_of(writing->handle, "unknown zip writer error"));
  return static_cast<std::size_t>(n);
}

std::expected<void, std::string> close_writing(ZipWriting* writing) {
  // free_writing would also close the file but drops the result, so a failure to write the
  // directory shows only here. The handle still has to be freed afterwards.
  if (archive_write_close(writing->handle) != ARCHIVE_OK)
    return std::unexpected(error_of(writing->handle, "unknown zip writer error"));
  return {};
}

void free_writing(ZipWriting* writing) {
  archive_write_free(writing->handle);
  delete writing;
}

}  // namespace

}  // namespace trovia::zip

// The calls stand in the order of the fields of ArchiveCalls, so a new call has to take the same
// place in both lists.
TROVIA_PROGRAM_MODULE_SYMBOLS(trovia_archive, trovia::zip::ArchiveCalls, trovia::zip::open_reading,
                              trovia::zip::next_member, trovia::zip::read_data, trovia::zip::free_reading,
                              trovia::zip::create_writing, trovia::zip::start_entry, trovia::zip::write_data,
                              trovia::zip::close_writing, trovia::zip::free_writing)
