#include "src/walk_exec/crawl_exclusion.h"

#include <utility>

#include "src/user_setting/exclude.h"
#include "src/user_setting/user_setting.h"
#include "src/utils/paths.h"

namespace trovia::walk_exec {

std::string forward_slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

CrawlExclusion::CrawlExclusion(std::vector<std::string> entries, std::string own_folder)
    : entries_(std::move(entries)), own_folder_(forward_slashes(own_folder)) {
  while (own_folder_.size() > 1 && own_folder_.ends_with('/')) own_folder_.pop_back();
}

CrawlExclusion CrawlExclusion::from_settings() {
  std::vector<std::string> entries;
  {
    auto setting = user_setting::USER_SETTING.read();
    entries = setting->exclude_index_path;
  }
  return CrawlExclusion(std::move(entries), utils::app_data_dir());
}

bool CrawlExclusion::in_own_folder(std::string_view path) const {
  if (own_folder_.empty()) return false;
  std::string p = forward_slashes(path);
  return p.starts_with(own_folder_) && (p.size() == own_folder_.size() || p[own_folder_.size()] == '/');
}

bool CrawlExclusion::excluded(std::string_view path) const {
  return in_own_folder(path) || user_setting::exclude_glob_set(entries_, path);
}

bool has_hidden_component(std::string_view root, std::string_view path) {
  if (!path.starts_with(root)) return false;
  std::string_view rest = path.substr(root.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    bool starts_component = i == 0 ? !root.empty() && (root.back() == '/' || root.back() == '\\')
                                   : rest[i - 1] == '/' || rest[i - 1] == '\\';
    if (starts_component && rest[i] == '.') return true;
  }
  return false;
}

}  // namespace trovia::walk_exec
