// The crawl's fixture tree: text files in nested folders, Chinese names, a Word
// document and a PDF, and everything the crawl must leave out (a folder and a
// file excluded by path, files excluded by a glob, the children of a
// node_modules folder, hidden entries), plus a link that loops back to the root
// and a folder without read permission. The builder lists what it made in two
// sets, so that tests compare the index with what was made, not with a second
// walk.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/trovia/idx_store/content_extraction/document_fixtures.h"

namespace trovia::testing {

struct FixtureTree {
  std::string root;                 // no trailing "/"
  std::set<std::string> kept;       // every path the index must hold, folders included
  std::set<std::string> left_out;   // paths made that the index must not hold
  std::set<std::string> text_files; // files whose words the content thread must index
  // The exclusion entries that leave out the path- and glob-excluded parts.
  std::vector<std::string> exclusions;
};

// The word that only text file number `i` holds: "zq" and i in letters ("zqh" for 7).
inline std::string fixture_word(int i) {
  std::string letters;
  do {
    letters.insert(letters.begin(), static_cast<char>('a' + i % 26));
    i /= 26;
  } while (i > 0);
  return "zq" + letters;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Builds the tree below `root` with `text_count` text files (at least 10).
inline FixtureTree make_fixture_tree(const std::string& root, int text_count) {
  namespace fs = std::filesystem;
  using idx_store::content_extraction::testing::docx_document;
  using idx_store::content_extraction::testing::pdf_with_pages;
  using idx_store::content_extraction::testing::ZipFixture;
  FixtureTree t;
  t.root = root;
  fs::create_directories(root);
  auto dir = [&](const std::string& rel, bool kept = true) {
    fs::create_directories(root + "/" + rel);
    (kept ? t.kept : t.left_out).insert(root + "/" + rel);
  };
  auto file = [&](const std::string& rel, const std::string& bytes, bool kept = true) {
    write_file(root + "/" + rel, bytes);
    (kept ? t.kept : t.left_out).insert(root + "/" + rel);
  };
  dir("docs");
  for (int i = 0; i < text_count; ++i) {
    const std::string folder = fmt::format("docs/d{}", i / 50);
    if (i % 50 == 0) dir(folder);
    const std::string rel = fmt::format("{}/note{}.txt", folder, i);
    file(rel, fmt::format("this note holds {} inside", fixture_word(i)));
    t.text_files.insert(root + "/" + rel);
  }
  dir("中文资料");
  for (int i = 0; i < 20; ++i) file(fmt::format("中文资料/季度报告{}.txt", i), fmt::format("报告 {}", i));
  dir("office");
  ZipFixture docx;
  docx.add("word/document.xml", docx_document("<w:p><w:r><w:t>budget forecast</w:t></w:r></w:p>"));
  file("office/plan.docx", docx.bytes());
  file("office/slides.pdf", pdf_with_pages(1));
  // Left out by the exclusion list.
  dir("skip_me", false);
  file("skip_me/a.txt", "excluded", false);
  dir("skip_me/deeper", false);
  file("skip_me/deeper/b.txt", "excluded", false);
  file("docs/draft.secret", "excluded by path", false);
  dir("build");
  file("build/out.tmp", "glob", false);
  file("build/keep.o", "kept");
  dir("proj");
  dir("proj/node_modules");
  dir("proj/node_modules/lib", false);
  file("proj/node_modules/lib/index.js", "module", false);
  t.exclusions = {root + "/skip_me", root + "/docs/draft.secret", "**/*.tmp", "node_modules/"};
  // Hidden.
  dir(".hidden", false);
  file(".hidden/secret.txt", "hidden", false);
  file("docs/.dotfile", "hidden", false);
  // A link back to the root: indexed as an entry, never followed.
  fs::create_directory_symlink(root, root + "/loop");
  t.kept.insert(root + "/loop");
  // A folder nobody may read: the folder is indexed, its contents cannot be.
  dir("locked");
  file("locked/inner.txt", "unreadable", false);
  ::chmod((root + "/locked").c_str(), 0);
  return t;
}

// Gives the locked folder its permissions back, so that the tree can be removed.
inline void unlock_fixture_tree(const FixtureTree& t) { ::chmod((t.root + "/locked").c_str(), 0755); }

}  // namespace trovia::testing
