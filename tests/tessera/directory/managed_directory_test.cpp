/*
 * Tests ManagedDirectory, which wraps another directory and keeps the set of files it is
 * responsible for in .managed.json. Writing through it registers the path first, open_write also
 * adds a footer, and open_read checks that footer and hides it. garbage_collect asks a callback
 * for the living files and deletes the other managed ones. The fixture places a CountingDirectory
 * between the wrapper and a real temporary folder, so the tests can look at both the files on disk
 * and the number of calls. The set is loaded when the directory is wrapped, so a prepared
 * .managed.json has to be written before that.
 */
#include "tessera/directory/managed_directory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tessera/directory/footer.h"
#include "tessera/directory/mmap_directory.h"
#include "tessera/log/log.h"
#include "tests/support/set_up.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tessera::directory {
namespace {

using tessera::testing::TempDir;
using tessera::testing::read_file;
using tessera::testing::text_bytes;
using tessera::testing::write_file;


// Forwards to a folder directory and counts the calls the managed directory makes.
struct Counts {
  // Atomic, because garbage collection may call the directory from a second thread, as one of the
  // tests does.
  std::atomic<int> syncs{0};
  std::atomic<int> managed_json_writes{0};
};
class CountingDirectory final : public Directory {
 public:
  CountingDirectory(std::unique_ptr<Directory> inner, std::shared_ptr<Counts> counts)
      : inner_(std::move(inner)), counts_(std::move(counts)) {}
  std::unique_ptr<Directory> box_clone() const override {
    // The clone gets the same Counts, so calls made through any copy add up in one place.
    return std::make_unique<CountingDirectory>(inner_->box_clone(), counts_);
  }
  void fmt(std::string& out) const override { inner_->fmt(out); }
  std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(const fs::path& p) const override {
    return inner_->get_file_handle(p);
  }
  std::expected<void, DeleteError> delete_file(const fs::path& p) const override { return inner_->delete_file(p); }
  std::expected<bool, OpenReadError> exists(const fs::path& p) const override { return inner_->exists(p); }
  std::expected<WritePtr, OpenWriteError> open_write(const fs::path& p) const override { return inner_->open_write(p); }
  std::expected<std::vector<std::uint8_t>, OpenReadError> atomic_read(const fs::path& p) const override {
    return inner_->atomic_read(p);
  }
  IoResult<void> atomic_write(const fs::path& p, std::span<const std::uint8_t> data) const override {
    // Counted before the call is passed on, so an attempt that fails is included.
    if (p == ".managed.json") ++counts_->managed_json_writes;
    return inner_->atomic_write(p, data);
  }
  IoResult<void> sync_directory() const override {
    ++counts_->syncs;
    return inner_->sync_directory();
  }
  IoResult<std::vector<fs::path>> remove_stale_temp_files() const override { return inner_->remove_stale_temp_files(); }
  std::expected<DirectoryLock, LockError> acquire_lock(const LockSpec& spec) const override {
    return inner_->acquire_lock(spec);
  }
  Result<WatchHandle> watch(WatchCallback callback) const override { return inner_->watch(std::move(callback)); }

 private:
  std::unique_ptr<Directory> inner_;
  std::shared_ptr<Counts> counts_;
};

class ManagedDirectoryTest : public ::testing::Test {
 protected:
  // Each call opens the folder afresh and reads .managed.json from disk, while counts goes on
  // across calls within one test.
  ManagedDirectory wrap() {
    auto folder = open_mmap_directory(tmp.path());
    ::tessera::testing::require_set_up(folder);
    auto managed = wrap_managed_directory(
        std::make_unique<CountingDirectory>(std::make_unique<MmapDirectory>(std::move(*folder)), counts));
    ::tessera::testing::require_set_up(managed);
    return std::move(*managed);
  }
  // The assertions leave only this helper when they fail, and the calling test goes on. The file
  // is complete only after terminate, which appends the footer.
  void write_body(const ManagedDirectory& dir, const fs::path& path, std::string_view body) {
    auto writer = dir.open_write(path);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE((*writer)->write_all(body).has_value());
    ASSERT_TRUE((*writer)->terminate().has_value());
  }

  TempDir tmp;
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};

TEST_F(ManagedDirectoryTest, FreshFolderStartsEmptyAndWritesNothing) {
  ManagedDirectory dir = wrap();
  EXPECT_TRUE(dir.managed_paths().empty());
  EXPECT_FALSE(fs::exists(tmp.path() / ".managed.json"));
  EXPECT_EQ(counts->managed_json_writes, 0);
}

TEST_F(ManagedDirectoryTest, FirstRegistrationWritesTheFileAndSyncsOnce) {
  ManagedDirectory dir = wrap();
  // An atomic write to a new path registers it, and .managed.json is saved through the same inner
  // directory. That is the single counted write.
  ASSERT_TRUE(dir.atomic_write("meta.json", text_bytes("{}")).has_value());
  EXPECT_EQ(read_file(tmp.path() / ".managed.json"), "[\"meta.json\"]\n");
  EXPECT_EQ(read_file(tmp.path() / "meta.json"), "{}");  // no footer on atomic writes
  EXPECT_EQ(counts->syncs, 1);
  EXPECT_EQ(counts->managed_json_writes, 1);

  // Registering does not need the file to exist. The list is saved in sorted order, so 00aa.idx
  // comes before meta.json although it was added later.
  ASSERT_TRUE(dir.register_managed_file("00aa.idx").has_value());
  ASSERT_TRUE(dir.atomic_write("meta.json", text_bytes("{\"x\":1}")).has_value());  // already managed
  ASSERT_TRUE(dir.register_managed_file("00aa.idx").has_value());
  EXPECT_EQ(read_file(tmp.path() / ".managed.json"), "[\"00aa.idx\",\"meta.json\"]\n");
  EXPECT_EQ(counts->managed_json_writes, 2);  // once per new path
  EXPECT_EQ(counts->syncs, 1);                // only the first registration syncs
}

TEST_F(ManagedDirectoryTest, NamesStartingWithADotAreNeverManaged) {
  ManagedDirectory dir = wrap();
  for (const char* name : {".tessera-writer.lock", ".managed.json", ".tmpAB12cd", "."}) {
    ASSERT_TRUE(dir.register_managed_file(name).has_value()) << name;
  }
  // The rule also holds for paths that arrive through a write: the lock file is written but not
  // registered.
  ASSERT_TRUE(dir.atomic_write(".tessera-meta.lock", text_bytes("")).has_value());
  EXPECT_TRUE(dir.managed_paths().empty());
  EXPECT_EQ(counts->managed_json_writes, 0);
}

TEST_F(ManagedDirectoryTest, ManagedFileIsReadLenientlyAndPathsCompareAsPaths) {
  struct Row {
    std::string content;
    std::vector<fs::path> paths;
  };
  // The paths come back sorted and without duplicates. Different spellings of one path, with a
  // backslash, a doubled slash or a leading ./, become a single entry. The byte 0xff is replaced
  // by U+FFFD, which is EF BF BD in UTF-8.
  const Row rows[] = {
      {"[]\n", {}},
      {" \n [ \"b.idx\" , \"a.idx\",\"b.idx\" ] \n", {"a.idx", "b.idx"}},
      {"[\"seg/a.pos\",\"seg\\\\a.pos\",\"./seg//a.pos\"]", {"seg/a.pos"}},  // one path, three spellings
      {"[\"\xff.idx\"]", {"\xEF\xBF\xBD.idx"}},                               // invalid UTF-8 replaced
  };
  for (const auto& row : rows) {
    write_file(tmp.path() / ".managed.json", row.content);
    ManagedDirectory dir = wrap();
    EXPECT_EQ(dir.managed_paths(), row.paths) << row.content;
  }
}

TEST_F(ManagedDirectoryTest, UndecodableManagedFileIsDataCorruption) {
  // In turn an object, an element that is no string, an array cut short, an empty file and text
  // after the end. The empty file counts as damaged, whereas a folder with no .managed.json at all
  // is a fresh one.
  for (const char* content : {"{}", "[1]", "[\"a\"", "", "[\"a\"] x"}) {
    write_file(tmp.path() / ".managed.json", content);
    auto folder = open_mmap_directory(tmp.path());
    ASSERT_TRUE(folder.has_value());
    auto managed = wrap_managed_directory(std::make_unique<MmapDirectory>(std::move(*folder)));
    ASSERT_FALSE(managed.has_value()) << content;
    const TesseraError& error = managed.error();
    ASSERT_EQ(error.kind(), TesseraError::Kind::DataCorruption);
    EXPECT_EQ(error.data_corruption()->filepath, fs::path(".managed.json"));
    EXPECT_TRUE(error.data_corruption()->comment.starts_with("Managed file cannot be deserialized: ")) << content;
    EXPECT_TRUE(error.data_corruption()->comment.ends_with(". ")) << content;
  }
}

TEST_F(ManagedDirectoryTest, UnreadableManagedFileIsAnOpenReadError) {
  // This differs from content that cannot be decoded: the read itself fails, so the error is of
  // another kind.
  fs::create_directory(tmp.path() / ".managed.json");  // exists, but cannot be read as a file
  auto folder = open_mmap_directory(tmp.path());
  auto managed = wrap_managed_directory(std::make_unique<MmapDirectory>(std::move(*folder)));
  ASSERT_FALSE(managed.has_value());
  EXPECT_EQ(managed.error().kind(), TesseraError::Kind::OpenReadError);
}

TEST_F(ManagedDirectoryTest, OpenWriteAddsTheFooterAndOpenReadStripsIt) {
  ManagedDirectory dir = wrap();
  const std::string body = "postings of segment 7";
  write_body(dir, "7.idx", body);

  auto slice = dir.open_read("7.idx");
  ASSERT_TRUE(slice.has_value());
  auto read = slice->read_bytes();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->as_string_view(), body);

  auto handle = dir.get_file_handle("7.idx");
  ASSERT_TRUE(handle.has_value());
  // The handle shows only the body as well, so code that reads through handles does not meet the
  // footer either.
  EXPECT_EQ((*handle)->len(), body.size());
  // "postings " takes up offsets 0 to 8, so 9..11 is the word "of".
  auto tail = (*handle)->read_bytes(9, 11);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->as_string_view(), "of");

  // atomic_read returns the file as it lies on disk, with the footer, which lets the test look at
  // the raw bytes.
  auto raw = dir.atomic_read("7.idx");
  ASSERT_TRUE(raw.has_value());
  std::string whole(raw->begin(), raw->end());
  std::string footer_json = Footer::of_crc(0).to_json();
  ASSERT_GT(whole.size(), body.size() + 8);
  EXPECT_EQ(whole.substr(0, body.size()), body);
  EXPECT_TRUE(whole.substr(body.size()).starts_with("{\"version\":{\"major\":0,\"minor\":17,\"patch\":0,"
                                                    "\"index_format_version\":4},\"crc\":"));
  // The last four bytes are 1337, or 0x0539, with the low byte first. The explicit length 4 is
  // needed because the literal contains zero bytes, and a string built without it would end after
  // two.
  EXPECT_EQ(whole.substr(whole.size() - 4), std::string("\x39\x05\x00\x00", 4));
  EXPECT_EQ(read_file(tmp.path() / ".managed.json"), "[\"7.idx\"]\n");
}

// The name is registered before the file is created. A file left by an earlier run thus becomes
// managed although the open fails, and a later garbage collection can delete it.
TEST_F(ManagedDirectoryTest, OpenWriteOfAnExistingNameFailsButRegistersIt) {
  write_file(tmp.path() / "left.idx", "from an earlier run");
  ManagedDirectory dir = wrap();
  auto writer = dir.open_write("left.idx");
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().kind, OpenWriteError::Kind::FileAlreadyExists);
  EXPECT_EQ(read_file(tmp.path() / "left.idx"), "from an earlier run");
  EXPECT_EQ(read_file(tmp.path() / ".managed.json"), "[\"left.idx\"]\n");
}

TEST_F(ManagedDirectoryTest, OpenReadRefusesFilesWithoutAGoodFooter) {
  ManagedDirectory dir = wrap();
  // The text is long enough to hold a length and a magic, but its last four bytes are not the
  // magic. The failure is reported as an IoError that names the path.
  write_file(tmp.path() / "nofooter.idx", "just some bytes, no footer here");
  auto plain = dir.open_read("nofooter.idx");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().kind, OpenReadError::Kind::IoError);
  EXPECT_EQ(plain.error().path, fs::path("nofooter.idx"));

  // The footer is well formed and only its format number is too high, so the file is refused as
  // incompatible and not as corrupt.
  Footer future = Footer::of_crc(0);
  future.version.index_format_version = 5;
  future.version.minor = 18;
  write_file(tmp.path() / "future.idx", "body" + future.to_bytes());
  auto incompatible = dir.open_read("future.idx");
  ASSERT_FALSE(incompatible.has_value());
  EXPECT_EQ(incompatible.error().kind, OpenReadError::Kind::IncompatibleIndex);
  EXPECT_EQ(TesseraError(incompatible.error()).kind(), TesseraError::Kind::IncompatibleIndex);

  auto missing = dir.open_read("none.idx");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, OpenReadError::Kind::FileDoesNotExist);
}

TEST_F(ManagedDirectoryTest, PathThatIsNotUtf8CannotBeSavedButStaysInTheSet) {
  ManagedDirectory dir = wrap();
  auto registered = dir.register_managed_file("bad\xff.idx");
  ASSERT_FALSE(registered.has_value());
  EXPECT_EQ(registered.error().message(), "path contains invalid UTF-8 characters");
  // The path enters the set before the save is tried and is not taken out when the save fails.
  // Every later save therefore fails too, as the set still holds it.
  EXPECT_EQ(dir.managed_paths().size(), 1u);
  EXPECT_FALSE(fs::exists(tmp.path() / ".managed.json"));
  auto writer = dir.open_write("other\xfe.idx");
  // Registration comes first, so its failure ends open_write before the inner directory is asked
  // to create the file.
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().kind, OpenWriteError::Kind::IoError);
  EXPECT_FALSE(fs::exists(tmp.path() / "other\xfe.idx"));  // nothing created
}

TEST_F(ManagedDirectoryTest, GarbageCollectionDeletesWhatIsNotLiving) {
  ManagedDirectory dir = wrap();
  ASSERT_TRUE(dir.atomic_write("meta.json", text_bytes("{}")).has_value());
  for (const char* name : {"a.idx", "b.idx", "c.idx"}) write_body(dir, name, "body");
  // Left by interrupted atomic writes a while ago: removed. A temporary file of a
  // write that may still run, and names of another form, stay.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  // Only a name of exactly .tmp and six letters or digits is taken for a temporary file. The first
  // two names fit. The others have five characters, a hyphen, something in front, or seven
  // characters.
  for (const char* name : {".tmpXYZ123", ".tmpaaaaaa", ".tmpXYZ12", ".tmp-abcde", "x.tmpXYZ123", ".tmpXYZ1234"}) {
    write_file(tmp.path() / name, "left by a crash");
    fs::last_write_time(tmp.path() / name, long_ago);
  }
  // The name fits the pattern, so only its recent modification time keeps this file from being
  // removed.
  write_file(tmp.path() / ".tmpNOW123", "being written");
  // c.idx stays in the managed set although its file is gone, so the collection will try to delete
  // a missing file.
  fs::remove(tmp.path() / "c.idx");  // deleted by hand
  int syncs_before = counts->syncs;

  tessera::log::ScopedCapture capture(tessera::log::Level::Info);
  int calls = 0;
  // The callback must run exactly once. It names ./a.idx while the set holds a.idx, so the file
  // survives only if both are compared as normalized paths.
  auto report = dir.garbage_collect([&] {
    ++calls;
    return std::vector<fs::path>{"meta.json", "./a.idx"};
  });
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(calls, 1);
  // The missing c.idx counts as deleted, otherwise it would stay in the set for good. Removed
  // temporary files do not appear here, since they were never managed; they only show up in the
  // log.
  EXPECT_EQ(report->deleted, (std::vector<fs::path>{"b.idx", "c.idx"}));
  EXPECT_TRUE(report->failed.empty());
  EXPECT_EQ(read_file(tmp.path() / ".managed.json"), "[\"a.idx\",\"meta.json\"]\n");
  EXPECT_TRUE(fs::exists(tmp.path() / "a.idx"));
  EXPECT_TRUE(fs::exists(tmp.path() / "meta.json"));
  for (const char* name : {".tmpXYZ123", ".tmpaaaaaa"}) EXPECT_FALSE(fs::exists(tmp.path() / name)) << name;
  for (const char* name : {".tmpXYZ12", ".tmp-abcde", "x.tmpXYZ123", ".tmpXYZ1234", ".tmpNOW123"}) {
    EXPECT_TRUE(fs::exists(tmp.path() / name)) << name;
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "b.idx"));
  // One sync covers the whole collection, whatever the number of files deleted.
  EXPECT_EQ(counts->syncs, syncs_before + 1);
  auto messages = capture.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Garbage collect"), 1);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Deleted \"b.idx\""), 1);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Deleted \"c.idx\""), 0);  // already gone: no line
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Deleted \".tmpXYZ123\""), 1);

  // Everything living: nothing deleted, nothing rewritten, no sync.
  int writes = counts->managed_json_writes;
  // The set now equals the living files. A collection that finds nothing to do must not touch
  // .managed.json, so both counters stay where they were.
  auto again = dir.garbage_collect([] { return std::vector<fs::path>{"meta.json", "a.idx"}; });
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->deleted.empty());
  EXPECT_EQ(counts->managed_json_writes, writes);
  EXPECT_EQ(counts->syncs, syncs_before + 1);
}

TEST_F(ManagedDirectoryTest, FailedDeletionIsReportedAndKeptForLater) {
  ManagedDirectory dir = wrap();
  ASSERT_TRUE(dir.register_managed_file("stuck").has_value());
  fs::create_directory(tmp.path() / "stuck");  // unlink refuses a folder
  auto report = dir.garbage_collect([] { return std::vector<fs::path>{}; });
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->deleted.empty());
  EXPECT_EQ(report->failed, (std::vector<fs::path>{"stuck"}));
  // A file that could not be deleted stays managed, so the next collection tries it again.
  // Dropping it here would leave it on disk with nothing to remember it.
  EXPECT_EQ(dir.managed_paths(), (std::vector<fs::path>{"stuck"}));
}

TEST_F(ManagedDirectoryTest, GarbageCollectionNeverDeletesOutsideTheFolder) {
  // A damaged or crafted .managed.json naming files elsewhere.
  fs::create_directory(tmp.path() / "idx");
  write_file(tmp.path() / "precious.txt", "user data");
  fs::create_directory_symlink(tmp.path(), tmp.path() / "idx" / "lnk");  // a link inside the folder
  // Three entries lead to precious.txt: one through the parent folder, one by its absolute path
  // and one through the link. The link shows that looking at the text of a path is not enough.
  // Only gone.idx lies inside the folder.
  write_file(tmp.path() / "idx" / ".managed.json", "[\"../precious.txt\",\"" + (tmp.path() / "precious.txt").string() +
                                                       "\",\"lnk/precious.txt\",\"gone.idx\"]");
  auto folder = open_mmap_directory(tmp.path() / "idx");
  ASSERT_TRUE(folder.has_value());
  auto dir = wrap_managed_directory(std::make_unique<MmapDirectory>(std::move(*folder)));
  ASSERT_TRUE(dir.has_value());
  auto report = dir->garbage_collect([] { return std::vector<fs::path>{}; });
  ASSERT_TRUE(report.has_value());
  // gone.idx does not exist and so counts as deleted. The three entries that lead outside are
  // reported as failed, and the file they name keeps its content.
  EXPECT_EQ(report->deleted, (std::vector<fs::path>{"gone.idx"}));
  EXPECT_EQ(report->failed.size(), 3u);
  EXPECT_EQ(read_file(tmp.path() / "precious.txt"), "user data");
}

TEST_F(ManagedDirectoryTest, GarbageCollectionWaitsForTheMetaLock) {
  ManagedDirectory dir = wrap();
  ASSERT_TRUE(dir.register_managed_file("old.idx").has_value());
  // Taken before the thread starts, so the collection is certain to find the lock held.
  auto reader_lock = dir.acquire_lock(meta_lock());  // a reader opening segments
  ASSERT_TRUE(reader_lock.has_value());
  std::atomic<bool> listed{false};
  // The lambdas refer to locals of this test, so the thread must be joined before the test
  // returns.
  std::thread gc([&] {
    auto report = dir.garbage_collect([&] {
      listed = true;
      return std::vector<fs::path>{};
    });
    EXPECT_TRUE(report.has_value());
  });
  std::this_thread::sleep_for(200ms);
  // EXPECT and not ASSERT: an early return would destroy a thread that has not been joined, and
  // that ends the whole process.
  EXPECT_FALSE(listed);  // the living set is not asked for while a reader holds the lock
  // Without this release the collection would go on waiting for the lock and the join below would
  // block.
  reader_lock->release();
  gc.join();
  EXPECT_TRUE(listed);
  // Nothing was reported as living, and old.idx was registered without ever being created, so the
  // set ends up empty.
  EXPECT_TRUE(dir.managed_paths().empty());
}

TEST_F(ManagedDirectoryTest, CopiesShareTheSetAndTheFormShowsIt) {
  ManagedDirectory dir = wrap();
  auto copy = dir.box_clone();
  auto* managed_copy = dynamic_cast<ManagedDirectory*>(copy.get());
  ASSERT_NE(managed_copy, nullptr);
  // The path is registered through the copy and looked up through the original, which works only
  // if both use one set and not a snapshot.
  ASSERT_TRUE(managed_copy->register_managed_file("x.idx").has_value());
  EXPECT_EQ(dir.managed_paths(), (std::vector<fs::path>{"x.idx"}));
  std::string form;
  dir.fmt(form);
  // The directory prints its resolved path, so the expected text needs canonical as well, in case
  // the temporary folder is reached through a link.
  EXPECT_EQ(form, "ManagedDirectory { directory: MmapDirectory(\"" + fs::canonical(tmp.path()).string() +
                      "\"), meta_informations: RwLock { data: MetaInformation { managed_paths: {\"x.idx\"} }, "
                      "poisoned: false, .. } }");
}

}  // namespace
}  // namespace tessera::directory
