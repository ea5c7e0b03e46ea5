/*
 * Looks up a path's times, size and folder status through statx or stat and converts the results
 * to the header's portable types. The full lookup makes two statx calls, one on the entry itself
 * and one through links, and sorts the errno of a failing call into missing or other. No state is
 * kept between calls.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "src/platform/file_metadata.h"

namespace trovia::platform {

namespace {

std::chrono::system_clock::time_point to_time(const struct statx_timestamp& t) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                      std::chrono::nanoseconds(t.tv_nsec)));
}

MetadataError failure_of(int err) {
  bool missing = err == ENOENT || err == ENOTDIR;
  return {missing ? MetadataFailure::NotFound : MetadataFailure::Other, std::error_code(err, std::system_category())};
}

}  // namespace

std::expected<FileMetadata, MetadataError> file_metadata(const std::string& path) {
  const unsigned mask = STATX_TYPE | STATX_MTIME | STATX_CTIME | STATX_SIZE | STATX_BTIME;
  struct statx own;
  // Only this call can see a link, since the next one follows it. A dangling link passes here and
  // fails there with ENOENT, so it is reported as NotFound.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &own) != 0)
    return std::unexpected(failure_of(errno));
  struct statx st = own;
  bool link = S_ISLNK(own.stx_mode);
  if (::statx(AT_FDCWD, path.c_str(), 0, mask, &st) != 0) return std::unexpected(failure_of(errno));
  FileMetadata m;
  m.modified = to_time(st.stx_mtime);
  m.status_changed = to_time(st.stx_ctime);
  // The returned mask, not the requested one, tells whether stx_btime was filled in.
  m.created = (st.stx_mask & STATX_BTIME) ? to_time(st.stx_btime) : m.modified;
  m.size = st.stx_size;
  m.is_dir = S_ISDIR(st.stx_mode) && !link;
  return m;
}

std::optional<PathSize> path_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return PathSize{static_cast<std::uint64_t>(st.st_size), S_ISDIR(st.st_mode)};
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace trovia::platform
