// Whether a path whose metadata could not be read names a file that is known to
// be gone, so that its documents may leave the index.
//
// Known gone: the metadata layer reports "does not exist" (no such file or
// folder, or a path component that is not a folder) and the root of the path's
// drive is present and readable. Anything else (access denied, an I/O error, a
// drive that is unplugged or not mounted) keeps the documents: the file may come
// back, and a crawl would have to find it again.
//
// The drive of a path is "X:/" for a drive-letter path, else the longest drive
// root of the drive list that begins the path. The list is read once per
// checker, on the first path that needs it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/drives.h"
#include "src/platform/file_metadata.h"

namespace trovia::idx_store::utils {

class GoneCheck {
 public:
  explicit GoneCheck(const platform::DriveProvider& drives = platform::system_drive_provider()) : drives_(&drives) {}

  bool known_gone(std::string_view path, const platform::MetadataError& error);

  // The drive root of `path` ("" when no drive begins it).
  std::string drive_root(std::string_view path);

 private:
  const platform::DriveProvider* drives_;
  std::optional<std::vector<std::string>> roots_;
};

}  // namespace trovia::idx_store::utils
