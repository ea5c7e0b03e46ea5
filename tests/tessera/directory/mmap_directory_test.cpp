/*
 * Tests the memory-mapped directory and the atomic file write it offers against real temporary
 * folders, covering shared maps, buffered writers, refused paths and links, and locks. The fixture
 * opens a directory on a fresh folder, and results are checked both through the directory and by
 * looking at the folder itself. Step objects passed to the atomic write break or observe a single
 * step of it. For checks that need a second process the executable starts itself again with an
 * environment variable set; a namespace-scope initializer sees the variable, does the child's work
 * and ends the process with its verdict as exit status.
 */
#include "tessera/directory/mmap_directory.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tessera/directory/atomic_write.h"
#include "tessera/log/log.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"


namespace fs = std::filesystem;

namespace tessera::directory {
namespace {

// Child mode: when started with TESSERA_LOCK_CHILD_DIR, this executable tries the
// writer lock of that folder once and reports through its exit status, before any
// test runs. Exec'ing a fresh process keeps the child clear of the parent's threads.
constexpr int kChildSawBusy = 10;
// The codes keep clear of 0 and 1, which a normal test run returns, so a child that ran the tests
// instead of its child mode cannot pass for one that reported.
constexpr int kChildGotLock = 11;
constexpr int kChildFailed = 12;
// The constant exists only for its initializer, which runs during static initialization, before
// main. Without the variable it yields 0 and the program goes on as a normal test run.
const int kLockChild = [] {
  const char* dir = std::getenv("TESSERA_LOCK_CHILD_DIR");
  if (dir == nullptr) return 0;
  auto directory = open_mmap_directory(dir);
  // _exit ends the process without running destructors or exit handlers, so nothing of the test
  // framework is torn down in the child.
  if (!directory) ::_exit(kChildFailed);
  auto lock = directory->acquire_lock(index_writer_lock());
  // The lock object is never destroyed on this path; the child holds the lock until the process
  // itself ends.
  if (lock) ::_exit(kChildGotLock);
  ::_exit(lock.error().kind == LockError::Kind::LockBusy ? kChildSawBusy : kChildFailed);
}();

// Child mode: with TESSERA_STRANGER_LOCK_DIR set, this executable becomes the user
// "nobody" and tries to open each lock file of that folder, and its guard, for
// reading, which would let it hold a read lock that blocks the index's owner.
constexpr int kStrangerRefused = 20;
// One file that opens is enough to settle the verdict, so the loop below stops at the first.
constexpr int kStrangerOpenedOne = 21;
// Also reported when the user exists but a step of the switch fails, for example because the
// process is not root.
constexpr int kStrangerNoUser = 22;
const int kStrangerChild = [] {
  const char* dir = std::getenv("TESSERA_STRANGER_LOCK_DIR");
  if (dir == nullptr) return 0;
  const passwd* nobody = ::getpwnam("nobody");
  // The order matters: setuid comes last because it gives up the privilege that setgroups and
  // setgid need. Dropping the supplementary groups first keeps the child from reaching a file
  // through a group inherited from the parent.
  if (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
      ::setuid(nobody->pw_uid) != 0) {
    ::_exit(kStrangerNoUser);
  }
  for (const char* name : {".tessera-writer.lock", ".tessera-meta.lock", ".tessera-writer.lock.guard",
                           ".tessera-meta.lock.guard"}) {
    // O_RDONLY asks for the least access there is, and a read descriptor is already enough for a
    // shared lock.
    const int fd = ::open((fs::path(dir) / name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::_exit(kStrangerOpenedOne);
  }
  ::_exit(kStrangerRefused);
}();

// Starts this executable in lock child mode on the folder and returns one of the kChild codes. The
// child tries once and does not wait, since the writer lock answers busy at once.
int run_lock_child(const fs::path& dir) { return tessera::testing::run_self_with_env("TESSERA_LOCK_CHILD_DIR", dir.string()); }

using tessera::testing::TempDir;
using tessera::testing::read_file;
using tessera::testing::text_bytes;


// Lists leftovers of atomic writes by their name prefix. Lock files begin with ".tessera" and so
// do not count.
std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp")) out.push_back(name);
  }
  return out;
}

// Returns a copy, and the byte view is gone when the function returns, so calling this does not
// keep a map alive. A failed read becomes a marker text, which then fails the caller's comparison
// visibly.
std::string content(const std::shared_ptr<const FileHandle>& handle) {
  auto view = handle->read_bytes(0, handle->len());
  return view ? std::string(view->as_string_view()) : "<read error>";
}

class MmapDirectoryTest : public ::testing::Test {
 protected:
  // Must be declared before dir: members are built in this order, so the folder exists when dir
  // opens it, and they are destroyed in reverse, so dir goes before its folder.
  TempDir tmp;
  MmapDirectory dir = *open_mmap_directory(tmp.path());
};

// A path that exists but is a plain file gets a different error kind from one that does not exist,
// and the error repeats the path exactly as the caller passed it.
TEST(OpenMmapDirectory, RefusesWhatIsNotAnExistingFolderWithThePathGiven) {
  TempDir tmp;
  std::ofstream(tmp.path() / "plain") << "x";
  struct Row {
    fs::path path;
    OpenDirectoryError::Kind kind;
  };
  const Row rows[] = {
      {tmp.path() / "missing", OpenDirectoryError::Kind::DoesNotExist},
      {tmp.path() / "missing" / "deeper", OpenDirectoryError::Kind::DoesNotExist},
      {tmp.path() / "plain", OpenDirectoryError::Kind::NotADirectory},
  };
  // Each message carries the row's path, since all rows share the same assertion lines.
  for (const auto& row : rows) {
    auto opened = open_mmap_directory(row.path);
    ASSERT_FALSE(opened.has_value()) << row.path;
    EXPECT_EQ(opened.error().kind, row.kind) << row.path;
    EXPECT_EQ(opened.error().path, row.path);
  }
}

TEST(OpenMmapDirectory, RootIsCanonical) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "real");
  // The path opened below goes through a link and ends in a dot, so both must be resolved for the
  // root to equal the canonical path of "real".
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  auto dir = open_mmap_directory(tmp.path() / "link" / ".");
  ASSERT_TRUE(dir.has_value());
  fs::path canonical = fs::canonical(tmp.path() / "real");
  EXPECT_EQ(dir->root_path(), canonical);
  std::string form;
  dir->fmt(form);
  EXPECT_EQ(form, "MmapDirectory(\"" + canonical.string() + "\")");
}

// Follows one cached map through its life: shared by a handle and a slice, kept while the file is
// replaced on disk, and given up once nothing refers to it.
TEST_F(MmapDirectoryTest, HandlesOfOneFileShareOneMapUntilAllAreReleased) {
  ASSERT_TRUE(dir.atomic_write("seg.idx", text_bytes("first version")).has_value());
  auto h1 = dir.get_file_handle("seg.idx");
  auto h2 = dir.open_read("seg.idx");
  ASSERT_TRUE(h1.has_value() && h2.has_value());
  auto v1 = (*h1)->read_bytes(0, 5);
  auto v2 = h2->read_bytes();
  ASSERT_TRUE(v1.has_value() && v2.has_value());
  // Equal addresses prove sharing; comparing the text would also pass with two separate maps.
  EXPECT_EQ(v1->data(), v2->data());  // one map
  // The debug form prints only the first ten bytes, "first vers", followed by the full length of
  // 13 and the slice's range.
  EXPECT_EQ(h2->debug(), "FileSlice(OwnedBytes([102, 105, 114, 115, 116, 32, 118, 101, 114, 115], len=13), 0..13)");

  // The file is replaced; while the old map is held, the cache still hands it out.
  ASSERT_TRUE(dir.atomic_write("seg.idx", text_bytes("second, longer version")).has_value());
  auto h3 = dir.get_file_handle("./seg.idx");  // the same path, spelled otherwise
  ASSERT_TRUE(h3.has_value());
  EXPECT_EQ(content(*h3), "first version");

  // Overwriting the expected objects with errors destroys the values they held. The byte views v1
  // and v2 are dropped along with the three handles, so nothing obtained from the first map is
  // left when h4 is opened.
  h1 = std::unexpected(OpenReadError::file_does_not_exist(""));
  h2 = std::unexpected(OpenReadError::file_does_not_exist(""));
  h3 = std::unexpected(OpenReadError::file_does_not_exist(""));
  v1 = std::unexpected(IoError::other(""));
  v2 = std::unexpected(IoError::other(""));
  auto h4 = dir.get_file_handle("seg.idx");  // every holder gone: mapped anew
  ASSERT_TRUE(h4.has_value());
  EXPECT_EQ(content(*h4), "second, longer version");
}

// mmap rejects a length of zero, so an empty file has no map to share and must be answered without
// one.
TEST_F(MmapDirectoryTest, EmptyFileGivesEmptyBytesAndIsNotCached) {
  std::ofstream(tmp.path() / "empty.pos").close();
  auto h1 = dir.get_file_handle("empty.pos");
  ASSERT_TRUE(h1.has_value());
  EXPECT_EQ((*h1)->len(), 0u);
  // Had the empty result been cached like a map, h1 would keep it alive and h2 would still see
  // zero bytes.
  ASSERT_TRUE(dir.atomic_write("empty.pos", text_bytes("now filled")).has_value());
  auto h2 = dir.get_file_handle("empty.pos");  // h1 still held, yet nothing cached
  ASSERT_TRUE(h2.has_value());
  EXPECT_EQ(content(*h2), "now filled");
}

// Callers depend on which form of the path each error carries: opening a handle reports it joined
// to the root, while reading atomically and deleting report the name as given.
TEST_F(MmapDirectoryTest, MissingFileErrorsCarryTheRightPath) {
  auto handle = dir.get_file_handle("gone.idx");
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().kind, OpenReadError::Kind::FileDoesNotExist);
  EXPECT_EQ(handle.error().path, dir.root_path() / "gone.idx");  // the full path

  auto read = dir.atomic_read("gone.json");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, OpenReadError::Kind::FileDoesNotExist);
  EXPECT_EQ(read.error().path, fs::path("gone.json"));  // the relative path

  auto deleted = dir.delete_file("gone.idx");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().kind, DeleteError::Kind::FileDoesNotExist);
  EXPECT_EQ(deleted.error().debug(), "FileDoesNotExist(\"gone.idx\")");

  // A missing file is an ordinary answer here, a value of false, and not an error.
  auto exists = dir.exists("gone.idx");
  ASSERT_TRUE(exists.has_value());
  EXPECT_FALSE(*exists);
}

TEST_F(MmapDirectoryTest, DeleteOfAFolderIsAnIoErrorWithTheRelativePath) {
  fs::create_directory(tmp.path() / "sub");
  auto deleted = dir.delete_file("sub");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().kind, DeleteError::Kind::IoError);
  EXPECT_EQ(deleted.error().filepath, fs::path("sub"));
  // The "Os" form shows that the error comes from the operating system's refusal, not from a check
  // of the path beforehand.
  EXPECT_TRUE(deleted.error().debug().starts_with("IoError { io_error: Os {"));
}

// Three writes go around and through the buffer: a short one that stays in it, a large one that
// passes it by, and another short one. Their order in the file holds only if the buffer is emptied
// before the large write.
TEST_F(MmapDirectoryTest, OpenWriteCreatesNewFilesOnly) {
  auto writer = dir.open_write("a.store");
  ASSERT_TRUE(writer.has_value());
  std::string big(20000, 'z');  // larger than the buffer: goes straight through
  ASSERT_TRUE((*writer)->write_all("head;").has_value());
  ASSERT_TRUE((*writer)->write_all(big).has_value());
  ASSERT_TRUE((*writer)->write_all(";tail").has_value());
  // The file is compared only after terminate, because until then the tail may still sit in the
  // buffer.
  ASSERT_TRUE((*writer)->terminate().has_value());
  EXPECT_EQ(read_file(tmp.path() / "a.store"), "head;" + big + ";tail");

  // The name is taken now, so a second open must fail before it truncates anything; the content is
  // compared again below to show that.
  auto again = dir.open_write("a.store");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, OpenWriteError::Kind::FileAlreadyExists);
  EXPECT_EQ(again.error().path, fs::path("a.store"));
  EXPECT_EQ(read_file(tmp.path() / "a.store"), "head;" + big + ";tail");  // untouched
}

// Large enough that writing out starts several times before terminate, in
// writes that end off page boundaries.
TEST_F(MmapDirectoryTest, ALargeFileReadsBackAsWritten) {
  auto writer = dir.open_write("c.pos");
  ASSERT_TRUE(writer.has_value());
  std::string expected;
  std::string piece;
  // Runs until at least 27 MiB are written.
  for (std::size_t i = 0; expected.size() < (std::size_t{27} << 20); ++i) {
    // Piece lengths run from 1 to 70000 in an uneven pattern: 1 for i = 0, 7920 for i = 1, 15839
    // for i = 2, and 1272 for i = 9, where the product passes 70000 and wraps. The letter changes
    // with each piece, so swapped or lost pieces show up.
    piece.assign(1 + (i * 7919) % 70000, static_cast<char>('a' + i % 26));
    ASSERT_TRUE((*writer)->write_all(piece).has_value());
    expected += piece;
  }
  ASSERT_TRUE((*writer)->terminate().has_value());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 27 MiB, as
  // EXPECT_EQ would.
  EXPECT_TRUE(read_file(tmp.path() / "c.pos") == expected);
}

// The resident kibibytes of this process's mapping that holds `address`, from
// /proc/self/smaps.
std::size_t resident_kib_at(const void* address) {
  // smaps lists each mapping as a header line with its address range, followed by lines such as
  // "Rss: 2048 kB" that belong to it. The loop remembers whether the latest header covered the
  // address and returns the first Rss value under it.
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream in("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    unsigned long long from = 0, to = 0;
    // In a header the first space comes before the first colon, which stands in the device number;
    // in an attribute line the colon follows the name directly. Together with the two hexadecimal
    // numbers this tells headers apart.
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
      // The end address is exclusive, so an address equal to it belongs to the next mapping, if
      // there is one.
      inside = at >= from && at < to;
    } else if (inside && line.starts_with("Rss:")) {
      // Skips the four characters of "Rss:"; stoul passes over the blanks and stops before the
      // unit.
      return std::stoul(line.substr(4));
    }
  }
  // An address in no mapping counts as nothing resident.
  return 0;
}

// Giving the pages back leaves the maps and their handles as they were: a read
// after it faults the bytes in again.
TEST_F(MmapDirectoryTest, MappedPagesGoBackAndReadAgainUnchanged) {
  // 4 MiB of text, so that the resident size of the map stands far above the bounds used below.
  const std::string text(std::size_t{4} << 20, 'q');
  ASSERT_TRUE(dir.atomic_write("big.store", text_bytes(text)).has_value());
  auto handle = dir.get_file_handle("big.store");
  ASSERT_TRUE(handle.has_value());
  auto bytes = (*handle)->read_bytes(0, (*handle)->len());
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->as_string_view(), text);  // every page touched
  // The address stays valid through the release because both the handle and the byte view are
  // still held.
  const void* map = bytes->as_span().data();
  // The bounds are loose on purpose: of 4096 KiB at least 2048 must be resident after reading and
  // fewer than 1024 after the release, so the test does not hang on exact page counts.
  EXPECT_GE(resident_kib_at(map), std::size_t{2} << 10);

  dir.release_mapped_pages();
  EXPECT_LT(resident_kib_at(map), std::size_t{1} << 10);
  EXPECT_EQ(content(*handle), text);
  EXPECT_GE(resident_kib_at(map), std::size_t{2} << 10);
}

TEST_F(MmapDirectoryTest, DroppedWriteHandleStillWritesOutItsBuffer) {
  {
    // The inner block ends the writer's life without a call to terminate, so only its destructor
    // can write the text out.
    auto writer = dir.open_write("b.fast");
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE((*writer)->write_all("buffered only").has_value());
    // All 13 characters are still in memory at this point, which makes the file's content
    // afterwards the destructor's work.
    EXPECT_EQ((*writer)->buffered(), 13u);
  }
  EXPECT_EQ(read_file(tmp.path() / "b.fast"), "buffered only");
}

// The second content is shorter than the first, so writing over the old file in place would leave
// the end of the first text behind "short".
TEST_F(MmapDirectoryTest, AtomicWriteReplacesWhollyAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(dir.atomic_write("meta.json", text_bytes("a long first content, longer than the second")).has_value());
  ASSERT_TRUE(dir.atomic_write("meta.json", text_bytes("short")).has_value());
  EXPECT_EQ(read_file(tmp.path() / "meta.json"), "short");
  auto read = dir.atomic_read("meta.json");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, text_bytes("short"));
  EXPECT_TRUE(temp_files(tmp.path()).empty());
}

// Fails one chosen step of the atomic write.
class FailingOps : public AtomicWriteOps {
 public:
  // The steps stand in the order the atomic write takes them. Any step other than the chosen one
  // goes to the real base class, so the failure strikes a write that is otherwise genuine.
  enum Step { kWrite, kSync, kRename, kFolderSync };
  explicit FailingOps(Step step) : step_(step) {}
  IoResult<void> write_all(int fd, std::span<const std::uint8_t> data) override {
    // With the 26 bytes of "new content that is longer", 13 reach the temporary file before the
    // error, as on a disk that fills up midway.
    if (step_ == kWrite) {
      (void)AtomicWriteOps::write_all(fd, data.first(data.size() / 2));  // a partial file first
      return std::unexpected(IoError(IoErrorKind::Other, "disk full"));
    }
    return AtomicWriteOps::write_all(fd, data);
  }
  IoResult<void> sync_file(int fd) override {
    if (step_ == kSync) return std::unexpected(IoError(IoErrorKind::Other, "sync failed"));
    return AtomicWriteOps::sync_file(fd);
  }
  IoResult<void> rename(const fs::path& from, const fs::path& to) override {
    // The temporary file is complete and synced by now; only the step that would make it visible
    // under the final name is refused.
    if (step_ == kRename) return std::unexpected(IoError(IoErrorKind::PermissionDenied, "rename refused"));
    return AtomicWriteOps::rename(from, to);
  }
  IoResult<void> sync_folder(const fs::path& folder) override {
    if (step_ == kFolderSync) return std::unexpected(IoError(IoErrorKind::Other, "folder sync failed"));
    return AtomicWriteOps::sync_folder(folder);
  }

 private:
  Step step_;
};

// Every failure up to and including the rename must be harmless to a reader: the old file stays
// whole, and the half-finished temporary file is removed.
TEST(AtomicWriteFile, AFailedStepLeavesTheOldContentAndNoTemporaryFile) {
  struct Row {
    FailingOps::Step step;
    std::string message_start;
    bool carries_temp_path;
  };
  // Write and sync errors have the temporary file's path appended to their message, while a rename
  // error is passed on bare. The last column says which is expected.
  const Row rows[] = {
      {FailingOps::kWrite, "disk full at path \"", true},
      {FailingOps::kSync, "sync failed at path \"", true},
      {FailingOps::kRename, "rename refused", false},
  };
  for (const auto& row : rows) {
    TempDir tmp;
    // Uses the real steps to put the old content in place, so that the failing write below has
    // something to lose.
    ASSERT_TRUE(atomic_write_file(tmp.path() / "meta.json", text_bytes("old content")).has_value());
    FailingOps ops(row.step);
    auto written = atomic_write_file(tmp.path() / "meta.json", text_bytes("new content that is longer"), ops);
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().message().starts_with(row.message_start)) << written.error().message();
    EXPECT_EQ(written.error().message().find("/.tmp") != std::string::npos, row.carries_temp_path)
        << written.error().message();
    EXPECT_EQ(read_file(tmp.path() / "meta.json"), "old content");
    EXPECT_TRUE(temp_files(tmp.path()).empty());
  }
}

// The folder is synced after the rename, so this error does not mean that the old content
// survived. A caller that gets it must expect to find the new content in the file.
TEST(AtomicWriteFile, FolderSyncFailureIsReportedAfterTheNewContentIsInPlace) {
  TempDir tmp;
  FailingOps ops(FailingOps::kFolderSync);
  auto written = atomic_write_file(tmp.path() / "meta.json", text_bytes("new"), ops);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "folder sync failed");
  EXPECT_EQ(read_file(tmp.path() / "meta.json"), "new");
}

TEST(AtomicWriteFile, TemporaryNamesAreDotTmpAndSixLettersOrDigits) {
  TempDir tmp;
  // Catch the temporary name at the rename.
  struct Spy : AtomicWriteOps {
    fs::path seen;
    IoResult<void> rename(const fs::path& from, const fs::path& to) override {
      seen = from;
      return AtomicWriteOps::rename(from, to);
    }
  } spy;
  ASSERT_TRUE(atomic_write_file(tmp.path() / "x", text_bytes("1"), spy).has_value());
  std::string name = spy.seen.filename().string();
  // Four characters of ".tmp" and six more make ten.
  ASSERT_EQ(name.size(), 10u);
  EXPECT_TRUE(name.starts_with(".tmp"));
  for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  // The temporary file must lie in the target's folder, because rename replaces a file atomically
  // only within one file system.
  EXPECT_EQ(spy.seen.parent_path(), tmp.path());
}

// For "/" the standard library's parent_path returns "/" again and not an empty path, so the root
// needs its own check.
TEST(AtomicWriteFile, PathWithoutParentIsInvalidInput) {
  auto written = atomic_write_file("/", text_bytes("x"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(written.error().message(), "Path \"/\" does not have parent directory.");
}

TEST_F(MmapDirectoryTest, PathsReachingOutsideTheFolderAreRefused) {
  fs::create_directory(tmp.path() / "index");
  std::ofstream(tmp.path() / "outside.txt") << "keep me";
  auto inner = open_mmap_directory(tmp.path() / "index");
  ASSERT_TRUE(inner.has_value());
  const fs::path outside = tmp.path() / "outside.txt";
  // Three ways out of the folder: climbing directly, an absolute path, and climbing after a first
  // step down, where "a/.." cancels out and leaves "../outside.txt". The folder "a" need not exist
  // for the refusal.
  for (const fs::path& path : {fs::path("../outside.txt"), outside, fs::path("a/../../outside.txt")}) {
    auto deleted = inner->delete_file(path);
    ASSERT_FALSE(deleted.has_value()) << path;
    EXPECT_EQ(deleted.error().kind, DeleteError::Kind::IoError);
    // InvalidInput shows that the path itself was refused; a failed file operation would give
    // another kind.
    EXPECT_EQ(deleted.error().io_error->kind(), IoErrorKind::InvalidInput);
    EXPECT_FALSE(inner->get_file_handle(path).has_value());
    EXPECT_FALSE(inner->atomic_read(path).has_value());
    EXPECT_FALSE(inner->open_write(path).has_value());
    EXPECT_FALSE(inner->atomic_write(path, text_bytes("overwritten")).has_value());
    // Answers false although the file is there, so the call does not reveal what lies outside.
    EXPECT_FALSE(*inner->exists(path));
  }
  EXPECT_EQ(read_file(outside), "keep me");
  // Names that merely contain dots stay inside.
  EXPECT_TRUE(inner->atomic_write("..hidden", text_bytes("x")).has_value());
  EXPECT_TRUE(fs::exists(tmp.path() / "index" / "..hidden"));
}

// Symbolic links inside the folder: a name through one is refused like any name with a
// separator, and a flat name that is one is neither read, written nor followed.
TEST_F(MmapDirectoryTest, LinksInsideTheFolderAreNeverFollowed) {
  // The folder "elsewhere" lies beside the index, with a file in it that must come through every
  // attempt unchanged.
  fs::create_directory(tmp.path() / "index");
  fs::create_directory(tmp.path() / "elsewhere");
  const fs::path victim = tmp.path() / "elsewhere" / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "index" / "lnk");
  fs::create_symlink(victim, tmp.path() / "index" / "flat.idx");
  auto inner = open_mmap_directory(tmp.path() / "index");
  ASSERT_TRUE(inner.has_value());

  const fs::path through("lnk/victim.txt");
  auto deleted = inner->delete_file(through);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().io_error->kind(), IoErrorKind::InvalidInput);
  EXPECT_FALSE(inner->get_file_handle(through).has_value());
  EXPECT_FALSE(inner->atomic_read(through).has_value());
  // Uses a name that does not exist yet, since an existing one would be refused anyway; the check
  // further down confirms that nothing was created behind the link.
  EXPECT_FALSE(inner->open_write("lnk/new.idx").has_value());
  EXPECT_FALSE(inner->atomic_write(through, text_bytes("overwritten")).has_value());
  EXPECT_FALSE(*inner->exists(through));
  EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere" / "new.idx"));

  EXPECT_FALSE(inner->get_file_handle("flat.idx").has_value());
  EXPECT_FALSE(inner->atomic_read("flat.idx").has_value());
  EXPECT_FALSE(inner->open_write("flat.idx").has_value());
  // The link counts as an existing entry under its own name, unlike the path through "lnk", which
  // is refused before anything is looked up.
  EXPECT_TRUE(*inner->exists("flat.idx"));
  ASSERT_TRUE(inner->delete_file("flat.idx").has_value());  // the link, not its target
  EXPECT_FALSE(fs::is_symlink(tmp.path() / "index" / "flat.idx"));
  EXPECT_EQ(read_file(victim), "keep me");
}

TEST_F(MmapDirectoryTest, WriterLockIsBusyAtOnceAndFreeAfterReleaseAndItsFileStays) {
  auto first = dir.acquire_lock(index_writer_lock());
  ASSERT_TRUE(first.has_value());
  auto start = std::chrono::steady_clock::now();
  // A clone in the same process must be refused as well, so the lock has to work between holders
  // inside one process and not just between processes.
  auto second = dir.box_clone()->acquire_lock(index_writer_lock());
  // The writer lock does not wait: a generous second separates an immediate refusal from an
  // acquire that blocks.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, LockError::Kind::LockBusy);

  {
    // The capture covers only the release, and the comparison is exact, so one message and no
    // other may be logged.
    tessera::log::ScopedCapture capture(tessera::log::Level::Debug);
    first->release();
    auto messages = capture.messages();
    EXPECT_EQ(messages, (std::vector<std::string>{"Releasing lock \".tessera-writer.lock\""}));
  }
  EXPECT_TRUE(fs::exists(tmp.path() / ".tessera-writer.lock"));
  auto third = dir.acquire_lock(index_writer_lock());
  EXPECT_TRUE(third.has_value());
}

TEST_F(MmapDirectoryTest, WaitingMetaLockReturnsOnlyAfterTheHolderReleases) {
  auto held = dir.acquire_lock(meta_lock());
  ASSERT_TRUE(held.has_value());
  // These flags are shared between two threads and therefore atomic.
  std::atomic<bool> released{false};
  std::atomic<bool> acquired_before_release{false};
  std::thread waiter([&] {
    auto lock = dir.acquire_lock(meta_lock());
    EXPECT_TRUE(lock.has_value());
    if (!released.load()) acquired_before_release = true;
  });
  // Gives the waiter time to reach its acquire while the lock is held. If it starts later, the
  // test still passes but has not exercised the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Set before the release, so a waiter let in by it always reads true. In the other order it
  // could get the lock first and be reported as early without reason.
  released = true;
  held->release();
  // The thread refers to local variables, so it must end before they are read for the last time
  // and go out of scope.
  waiter.join();
  EXPECT_FALSE(acquired_before_release);
}

TEST_F(MmapDirectoryTest, DeletingAHeldLockFileDoesNotLetASecondAcquirerIn) {
  auto held = dir.acquire_lock(index_writer_lock());
  ASSERT_TRUE(held.has_value());
  // The holder's lock stays on the deleted file, while the next acquirer finds the name free and
  // would lock a new file without conflict. The guard beside the lock file is what still says
  // busy.
  fs::remove(tmp.path() / ".tessera-writer.lock");
  auto second = dir.acquire_lock(index_writer_lock());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, LockError::Kind::LockBusy);
  held->release();
  EXPECT_TRUE(dir.acquire_lock(index_writer_lock()).has_value());
}

// Whatever another local process can take without the index's permissions must not make
// an acquire fail or wait. An abstract socket name needs none: a process binding the
// name an earlier guard used (folder device and inode, FNV-1a of the lock name) is
// ignored now.
TEST_F(MmapDirectoryTest, AStrangerBindingASocketNameCannotBlockTheLocks) {
  // The folder's device and inode go into the socket names below, so they are read from the same
  // root that the directory uses.
  struct stat folder {};
  ASSERT_EQ(::stat(dir.root_path().c_str(), &folder), 0);
  std::vector<int> sockets;
  for (const char* name : {".tessera-writer.lock", ".tessera-meta.lock"}) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    // Each byte is mixed in before the multiplication, which is what sets FNV-1a apart from FNV-1.
    for (unsigned char c : std::string_view(name)) h = (h ^ c) * 0x100000001b3ull;
    const std::string text = fmt::format("tessera-lock/{:x}/{:x}/{:016x}", static_cast<std::uint64_t>(folder.st_dev),
                                         static_cast<std::uint64_t>(folder.st_ino), h);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero, which is how Linux marks an abstract name; the text
    // starts after it.
    std::memcpy(address.sun_path + 1, text.data(), text.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // The length must end right after the text, because every byte within it is part of an
    // abstract name, trailing zeros included.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size())),
              0);
    sockets.push_back(fd);
  }
  EXPECT_TRUE(dir.acquire_lock(index_writer_lock()).has_value());
  EXPECT_TRUE(dir.acquire_lock(meta_lock()).has_value());  // a waiting acquire: returns at once
  // The sockets stay bound until both acquires are done; closing them earlier would free the names
  // and test nothing.
  for (int fd : sockets) ::close(fd);
}

// The guard beside each lock file is open to its owner alone and, like the lock file,
// stays after release; a waiting acquirer that finds the lock file deleted under its
// holder waits in the kernel and gets the lock once the holder lets go.
TEST_F(MmapDirectoryTest, GuardIsOwnerOnlyAndAWaiterAfterADeletedLockFileGetsIn) {
  auto held = dir.acquire_lock(meta_lock());
  ASSERT_TRUE(held.has_value());
  const fs::path guard = tmp.path() / ".tessera-meta.lock.guard";
  // Masked to the permission bits and compared for equality, so any extra bit for group or others
  // fails.
  EXPECT_EQ(fs::status(guard).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(tmp.path() / ".tessera-meta.lock");
  std::atomic<bool> released{false};
  std::atomic<bool> early{false};
  std::thread waiter([&] {
    auto lock = dir.acquire_lock(meta_lock());
    EXPECT_TRUE(lock.has_value());
    if (!released.load()) early = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  released = true;
  held->release();
  waiter.join();
  EXPECT_FALSE(early);
  EXPECT_TRUE(fs::exists(guard));
}

// Another local user who can reach the folder must not be able to open a lock file,
// or it could hold a read lock on it and block the writer and every reload. Lock
// files left readable by an earlier version are made owner-only when locked.
TEST_F(MmapDirectoryTest, LockFilesAreOwnerOnlyAndAStrangerCannotOpenThem) {
  // Runs once with files the lock creates itself and once with files that already exist with wider
  // permissions.
  for (const bool left_readable : {false, true}) {
    SCOPED_TRACE(left_readable ? "lock files left 0644" : "fresh lock files");
    TempDir folder;
    if (left_readable) {
      for (const char* name : {".tessera-writer.lock", ".tessera-meta.lock"}) {
        const int fd = ::open((folder.path() / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // The umask may take bits away from the mode given to open, so the mode is set again
        // explicitly.
        ASSERT_EQ(::fchmod(fd, 0644), 0);
        ::close(fd);
      }
    }
    auto directory = open_mmap_directory(folder.path());
    ASSERT_TRUE(directory.has_value());
    // Both locks are let go at once. The acquire alone creates the files or tightens their
    // permissions, and they remain after the release.
    ASSERT_TRUE(directory->acquire_lock(index_writer_lock()).has_value());
    ASSERT_TRUE(directory->acquire_lock(meta_lock()).has_value());
    for (const char* name : {".tessera-writer.lock", ".tessera-meta.lock"}) {
      EXPECT_EQ(fs::status(folder.path() / name).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << name;
    }
    if (::geteuid() != 0) continue;  // the stranger needs root to become "nobody"
    // Opens the folder to everyone, so a refusal comes from the lock files' own permissions and
    // not from a folder the stranger cannot enter.
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const int status = tessera::testing::run_self_with_env("TESSERA_STRANGER_LOCK_DIR", folder.str());
    if (status == kStrangerNoUser) GTEST_SKIP() << "no user \"nobody\" to run the stranger as";
    EXPECT_EQ(status, kStrangerRefused);
  }
}

TEST_F(MmapDirectoryTest, LocksHoldAcrossProcesses) {
  {
    // The block's end releases the lock through the destructor, and the last child, started after
    // it, must then get in.
    auto held = dir.acquire_lock(index_writer_lock());
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(run_lock_child(tmp.path()), kChildSawBusy);
    fs::remove(tmp.path() / ".tessera-writer.lock");  // deleted while held
    EXPECT_EQ(run_lock_child(tmp.path()), kChildSawBusy);
  }
  EXPECT_EQ(run_lock_child(tmp.path()), kChildGotLock);
}

// A descriptor without the close-on-exec flag would stay open in any program this process starts,
// and could keep a file or lock in use there.
TEST_F(MmapDirectoryTest, EveryDescriptorIsCloseOnExec) {
  auto lock = dir.acquire_lock(index_writer_lock());
  auto meta = dir.acquire_lock(meta_lock());
  auto writer = dir.open_write("open.idx");
  ASSERT_TRUE(lock.has_value() && meta.has_value() && writer.has_value());
  int checked = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(entry.path(), ec);
    // A descriptor may be closed between listing and reading its link, so an entry that cannot be
    // read is passed over.
    if (ec) continue;
    // The links in /proc show resolved paths, which is why the canonical root is the prefix to
    // compare with. Sockets appear as "socket:" with a number and are checked too.
    bool ours = target.string().starts_with(dir.root_path().string()) || target.string().starts_with("socket:");
    if (!ours) continue;
    int fd = std::stoi(entry.path().filename().string());
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) continue;
    if (target.string().starts_with(dir.root_path().string())) ++checked;
    EXPECT_TRUE(flags & FD_CLOEXEC) << target;
  }
  // The two locks and the writer hold at least one file each. The lower bound keeps the test from
  // passing when the loop matched nothing.
  EXPECT_GE(checked, 3);
}

}  // namespace
}  // namespace tessera::directory
