#include "src/idx_store/content_extraction/read_file_content.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "src/idx_store/tokenization/tokenization.h"
#include "src/platform/file_io.h"
#include "src/user_setting/user_setting.h"
#include "tessera/log/log.h"
#include "tests/support/temp_dir.h"
#include "tests/trovia/idx_store/content_extraction/document_fixtures.h"

namespace trovia::idx_store::content_extraction {
namespace {

// The settings are read from a preference file of their own under a temporary
// application-data folder, never the user's.
class ReadFileContent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static tessera::testing::TempDir app_data("trovia-appdata");
    ::setenv("LOCALAPPDATA", app_data.str().c_str(), 1);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir_.sub(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  FileContent read(const std::string& path, std::string_view extension, std::uint64_t max_size = 262144,
                   bool is_dir = false, bool read_contents = true) {
    return read_file_content(segmenter_, path, extension, is_dir, max_size, read_contents);
  }
  // An empty word list: these tests read ASCII text, which never reaches it.
  tokenization::Segmenter segmenter_{[] { return tokenization::WordTable::parse(""); }};
  tessera::testing::TempDir dir_{"trovia-read"};
};

TEST_F(ReadFileContent, WhichFilesAreRead) {
  struct Row {
    const char* name;
    const char* extension;
    bool read;
  };
  const Row rows[] = {
      {"NOTES.TXT", "TXT", true},
      {"README", "", false},
      {"README.md", "md", true},
      {"Dockerfile", "", true},
      {"Makefile.in", "in", true},
      {"newsletter.mp4", "mp4", true},
      {"install_setup.exe", "exe", true},
      {"photo.jpg", "jpg", false},
      {"report.doc", "doc", false},
      {"LICENSE", "", true},
      {"main.RS", "RS", true},
      {"notes.unknown", "unknown", false},
  };
  for (const Row& row : rows) {
    const std::string path = write(row.name, "plain words\n");
    FileContent content = read(path, row.extension);
    EXPECT_EQ(content.raw, row.read ? "plain words\n" : "") << row.name;
    EXPECT_EQ(content.normalized, row.read ? tokenization::normalize_index_text(segmenter_, "plain words\n") : "")
        << row.name;
  }
}

TEST_F(ReadFileContent, DocumentsGoToExtraction) {
  testing::ZipFixture zip;
  zip.add("word/document.xml", testing::docx_document("<w:p><w:t>Quarterly</w:t></w:p>"));
  const std::string path = dir_.sub("report.DOCX");
  zip.write(path);
  FileContent content = read(path, "DOCX");
  EXPECT_EQ(content.raw, "Quarterly");
  EXPECT_EQ(content.normalized, "quarterly quarterly");
  // A document kind wins over a name marker.
  const std::string marked = write("install.pdf", "not a pdf");
  tessera::log::ScopedCapture capture(tessera::log::Level::Warn);
  EXPECT_EQ(read(marked, "pdf").raw, "");
}

TEST_F(ReadFileContent, SizeLimitsAndSwitches) {
  const std::string path = write("limit.txt", std::string(100, 'x'));
  EXPECT_EQ(read(path, "txt", 100).raw.size(), 100u) << "a file exactly at the limit is read";
  EXPECT_EQ(read(path, "txt", 99).raw, "") << "one byte over is not";
  EXPECT_EQ(read(path, "txt", 100, /*is_dir=*/true).raw, "");
  EXPECT_EQ(read(path, "txt", 100, false, /*read_contents=*/false).raw, "");
  // A folder on disk is never read, even when the caller thinks it is a file.
  std::filesystem::create_directory(dir_.sub("folder.txt"));
  EXPECT_EQ(read(dir_.sub("folder.txt"), "txt").raw, "");
  EXPECT_EQ(read(dir_.sub("missing.txt"), "txt").raw, "");
  // The setting's own limit (262144 by default) is tested again before reading.
  const std::string big = write("big.txt", std::string(262145, 'y'));
  EXPECT_EQ(read(big, "txt", 1 << 20).raw, "");
}

// With the setting raised, larger files are read, but never more than 64 MiB.
TEST_F(ReadFileContent, WholeFileReadsStopAt64MiB) {
  user_setting::USER_SETTING.write()->max_read_content_file_size = UINT64_MAX;
  const std::string megabyte = write("mega.txt", std::string(1 << 20, 'z'));
  EXPECT_EQ(read(megabyte, "txt", UINT64_MAX).raw.size(), std::size_t{1} << 20);
  const std::string huge = dir_.sub("huge.txt");
  std::ofstream(huge, std::ios::binary).close();
  std::filesystem::resize_file(huge, kMaxWholeFileBytes + 1);  // sparse: no disk is used
  EXPECT_EQ(read(huge, "txt", UINT64_MAX).raw, "");
  user_setting::USER_SETTING.write()->max_read_content_file_size = 262144;
}

TEST_F(ReadFileContent, OnlyValidUtf8IsRead) {
  EXPECT_EQ(read(write("bom.txt", "\xEF\xBB\xBFhello"), "txt").raw, "\xEF\xBB\xBFhello") << "the BOM is kept";
  EXPECT_EQ(read(write("utf16.txt", std::string("\xFF\xFEh\0i\0", 6)), "txt").raw, "");
  EXPECT_EQ(read(write("gbk.txt", "\xC4\xE3\xBA\xC3"), "txt").raw, "");
  FileContent empty = read(write("empty.txt", ""), "txt");
  EXPECT_EQ(empty.raw, "");
  EXPECT_EQ(empty.normalized, "");
}

// Entries a crawled folder can hold that must give no text, and must not make
// the reader wait: a FIFO under a readable name (a reader that opened it would
// wait for a writer for ever), links out of the tree, by the last component or
// by a folder on the way. Each read runs on a thread of its own with a deadline;
// one that hangs is released by opening its FIFO for writing.
TEST_F(ReadFileContent, FifosAndLinksGiveNoTextAndNeverWait) {
  namespace fs = std::filesystem;
  tessera::testing::TempDir outside("trovia-outside");
  fs::create_directories(outside.sub("folder"));
  std::ofstream(outside.sub("secret.txt")) << "outside words\n";
  std::ofstream(outside.sub("folder/secret.txt")) << "outside words\n";
  testing::ZipFixture zip;
  zip.add("word/document.xml", testing::docx_document("<w:p><w:t>Outside</w:t></w:p>"));
  zip.write(outside.sub("secret.docx"));

  ASSERT_EQ(::mkfifo(dir_.sub("note.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir_.sub("report.docx").c_str(), 0600), 0);
  fs::create_symlink(outside.sub("secret.txt"), dir_.sub("outfile.txt"));
  fs::create_symlink(outside.sub("secret.docx"), dir_.sub("outfile.docx"));
  fs::create_directory_symlink(outside.sub("folder"), dir_.sub("linked"));
  const std::string inside = write("inside.txt", "inside words\n");
  // A drive root named through a link, as "/home" is where it links to
  // "/var/home": the link is the root's own, links below it are not followed.
  fs::create_directory(dir_.sub("tree"));
  std::ofstream(dir_.sub("tree/deep.txt")) << "root words\n";
  fs::create_directory_symlink(outside.sub("folder"), dir_.sub("tree/linked"));
  fs::create_directory_symlink(dir_.sub("tree"), dir_.sub("root"));
  platform::set_drive_roots_for_reading(std::vector<std::string>{dir_.sub("root")});
  struct SystemRoots {
    ~SystemRoots() { platform::set_drive_roots_for_reading(std::nullopt); }
  } system_roots;
  struct Row {
    std::string path;
    const char* extension;
    std::string text;
  };
  const Row rows[] = {
      {dir_.sub("note.txt"), "txt", ""},
      {dir_.sub("report.docx"), "docx", ""},
      {dir_.sub("outfile.txt"), "txt", ""},
      {dir_.sub("outfile.docx"), "docx", ""},
      {dir_.sub("linked/secret.txt"), "txt", ""},
      {inside, "txt", "inside words\n"},
      {dir_.sub("root/deep.txt"), "txt", "root words\n"},
      {dir_.sub("root/linked/secret.txt"), "txt", ""},
      {dir_.sub("root/../inside.txt"), "txt", ""},
  };
  tessera::log::ScopedCapture capture(tessera::log::Level::Warn);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::promise<std::string> done;
    std::future<std::string> text = done.get_future();
    std::thread reader([&] { done.set_value(read(row.path, row.extension).raw); });
    const bool finished = text.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!finished) {
      const int writer = ::open(row.path.c_str(), O_WRONLY | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    reader.join();
    EXPECT_TRUE(finished) << "the read waited";
    EXPECT_EQ(text.get(), row.text);
  }
}

}  // namespace
}  // namespace trovia::idx_store::content_extraction
