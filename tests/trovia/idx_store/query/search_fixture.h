// A file tree written by the test and indexed through the index store: English,
// Chinese and mixed names, several extensions, set modification times and
// sizes, a few folders and two files with text for the content search.
//
//   named files   see kNamedFiles (modified at kBase + 10000 + i)
//   filler        file_000.txt ... file_249.<ext>, ext by i % 5 of
//                 txt pdf docx jpg md; modified at kBase + i, i * 10 bytes
//   folders       folder_00 ... folder_29 (modified at kBase + 500 + i),
//                 Projects, 项目
//
// The store's background commit ends after its first cycle (open_quiet_store),
// so documents change only at the test's own commit_index; the settings live in
// a folder of the test program.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/idx_store/indexing/file_documents.h"
#include "src/idx_store/init/open_index.h"
#include "src/idx_store/mod/index_store.h"
#include "src/idx_store/utils/file_view.h"
#include "tests/support/set_up.h"
#include "tests/support/temp_dir.h"
#include "tests/trovia/idx_store/store_fixture.h"
#include "tests/trovia/idx_store/content_extraction/document_fixtures.h"

namespace trovia::idx_store::testing {

inline constexpr std::int64_t kBase = 1'600'000'000;
inline constexpr std::size_t kFillerFiles = 250;
inline constexpr std::size_t kFillerFolders = 30;
inline constexpr std::array<const char*, 5> kFillerExts = {"txt", "pdf", "docx", "jpg", "md"};

inline constexpr std::array<const char*, 7> kNamedFiles = {
    "ReadMe2024Notes.txt", "文件管理.txt", "Q3报告final.pdf", "report (final).docx",
    "quokka_notes.md",     "会议纪要.docx", "Archive.TMP",
};

inline void set_mtime(const std::string& path, std::int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class SearchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tree_.str();
    std::vector<FileEntry> entries;
    auto add = [&](const std::string& name, bool is_dir, std::int64_t mtime, const std::string& bytes) {
      const std::string path = root_ + "/" + name;
      if (is_dir) {
        std::filesystem::create_directories(path);
      } else {
        write_file(path, bytes);
      }
      set_mtime(path, mtime);
      std::string ext = is_dir ? "" : std::string(std::filesystem::path(name).extension().string());
      if (!ext.empty()) ext.erase(0, 1);
      entries.push_back({std::filesystem::path(name).filename().string(), path, is_dir, ext});
    };
    for (std::size_t i = 0; i < kFillerFolders; ++i)
      add(fmt::format("folder_{:02}", i), true, kBase + 500 + static_cast<std::int64_t>(i), "");
    add("Projects", true, kBase + 600, "");
    add("项目", true, kBase + 601, "");
    for (std::size_t i = 0; i < kFillerFiles; ++i)
      add(fmt::format("file_{:03}.{}", i, kFillerExts[i % kFillerExts.size()]), false,
          kBase + static_cast<std::int64_t>(i), std::string(i * 10, 'x'));
    for (std::size_t i = 0; i < kNamedFiles.size(); ++i)
      add(kNamedFiles[i], false, kBase + 10000 + static_cast<std::int64_t>(i), "named");

    auto store = open_quiet_store(index_.str());
    tessera::testing::require_set_up(store);
    store_ = std::move(*store);
    quick_add_document(*store_, std::move(entries));
    commit_index(*store_);
  }

  // Writes a file with text and indexes it with its content.
  void add_with_content(const std::string& name, const std::string& bytes) {
    const std::string path = root_ + "/" + name;
    write_file(path, bytes);
    std::string ext = std::filesystem::path(name).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    add_document_with_content(*store_, name, path, false, ext);
  }

  static std::string docx_bytes(const std::string& paragraph) {
    using namespace content_extraction::testing;
    return ZipFixture()
        .add("word/document.xml", docx_document("<w:p><w:r><w:t>" + paragraph + "</w:t></w:r></w:p>"))
        .bytes();
  }

  std::string path_of(const std::string& name) const { return root_ + "/" + name; }

  static std::vector<std::string> names(const std::vector<utils::FileView>& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v.name);
    return out;
  }

  tessera::testing::TempDir tree_{"trovia-search-tree"};
  tessera::testing::TempDir index_{"trovia-search-index"};
  std::string root_;
  std::unique_ptr<IndexStore> store_;
};

}  // namespace trovia::idx_store::testing
