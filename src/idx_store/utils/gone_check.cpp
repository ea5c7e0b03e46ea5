/*
 * Answers whether a failed metadata read means a deleted file. known_gone first turns away
 * failures other than NotFound, then has drive_root name the drive and present_and_readable probe
 * it. The cached roots_ serve later calls on the same checker.
 */
#include "src/idx_store/utils/gone_check.h"

#include <unistd.h>

#include "src/platform/file_metadata.h"

namespace trovia::idx_store::utils {

namespace {

bool is_drive_letter_path(std::string_view path) {
  return path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
         (path[2] == '/' || path[2] == '\\');
}

bool present_and_readable(const std::string& root) {
  // An empty root means that no listed drive begins the path; it counts as absent, so the
  // documents are kept.
  if (root.empty()) return false;
  auto metadata = platform::file_metadata(root);
  return metadata && metadata->is_dir && ::access(root.c_str(), R_OK | X_OK) == 0;
}

}  // namespace

std::string GoneCheck::drive_root(std::string_view path) {
  if (is_drive_letter_path(path)) return std::string(path.substr(0, 2)) + "/";
  if (!roots_) {
    roots_.emplace();
    for (const platform::Drive& drive : drives_->drives()) roots_->push_back(drive.root);
  }
  std::string best;
  for (const std::string& root : *roots_)
    if (root.size() > best.size() && path.starts_with(root)) best = root;
  return best;
}

bool GoneCheck::known_gone(std::string_view path, const platform::MetadataError& error) {
  if (error.failure != platform::MetadataFailure::NotFound) return false;
  return present_and_readable(drive_root(path));
}

}  // namespace trovia::idx_store::utils
