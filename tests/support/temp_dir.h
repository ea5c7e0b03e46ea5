// A fresh folder under the system's temporary folder, removed with its contents
// when the object goes out of scope. Shared by every test that touches files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tessera::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "trovia-test")
      : TempDir(prefix, std::filesystem::temp_directory_path()) {}
  // Inside `base` rather than the system's temporary folder.
  TempDir(std::string_view prefix, const std::filesystem::path& base) {
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // The path of `name` inside the folder, as text.
  std::string sub(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace tessera::testing
