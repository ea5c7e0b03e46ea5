/*
 * Checks the checksum taken of meta.json and the polling thread that uses it to notice changes.
 * The checksum tests compare meta_file_checksum with zlib's CRC-32 of the expected text. The
 * watcher tests register callbacks that record their runs in a Calls, then change the file on
 * disk. Changes are reported from another thread, so an expected run is awaited with eventually,
 * and expected silence is checked after a sleep. Threads are counted by name, so each watcher test
 * first waits until none is left from before.
 */
#include "tessera/directory/file_watcher.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tessera/core/threads.h"
#include "tessera/directory/mmap_directory.h"
#include "tessera/log/log.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tessera::directory {
namespace {

using tessera::testing::eventually;
using tessera::testing::TempDir;
using tessera::testing::write_file;


std::uint32_t crc_of(std::string_view text) {
  return static_cast<std::uint32_t>(
      ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}


TEST(MetaFileChecksum, CoversTheLinesWithoutTheirEndings) {
  struct Row {
    std::string content;
    std::string lines;  // what the CRC covers
  };
  const Row rows[] = {
      {"", ""},
      {"{\"a\":1}\n", "{\"a\":1}"},
      {"{\"a\":1}", "{\"a\":1}"},
      {"a\r\nb\r\n", "ab"},
      {"a\nb\n", "ab"},
      {"a\n\nb", "ab"},
      {"a\rb\n", "a\rb"},  // a lone CR inside a line stays
      {"x\r", "x\r"},      // a CR without LF after it stays too
  };
  TempDir tmp;
  for (const auto& row : rows) {
    write_file(tmp.path() / "meta.json", row.content);
    auto crc = meta_file_checksum(tmp.path() / "meta.json");
    ASSERT_TRUE(crc.has_value());
    EXPECT_EQ(*crc, crc_of(row.lines)) << row.content;
  }
}

TEST(MetaFileChecksum, InvalidUtf8AndMissingFileAreErrors) {
  TempDir tmp;
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so reading fails at the second line although
  // the first one is good.
  write_file(tmp.path() / "meta.json", "ok\n\xff\xfe\n");
  tessera::log::ScopedCapture capture;
  auto bad = meta_file_checksum(tmp.path() / "meta.json");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");
  // Bad content is only returned as an error. A file that cannot be opened is logged as well,
  // which is why exactly one line is expected further down.
  EXPECT_TRUE(capture.messages().empty());

  auto missing = meta_file_checksum(tmp.path() / "none.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  auto lines = capture.appender().lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, tessera::log::Level::Warn);
  EXPECT_EQ(lines[0].target, "tessera::directory::file_watcher");
  EXPECT_TRUE(lines[0].message.starts_with("Failed to open meta file \"" + (tmp.path() / "none.json").string() +
                                           "\": Os {"))
      << lines[0].message;
}

// Callback runs, by name, in order.
struct Calls {
  // The callbacks run on the watcher thread while the test reads names, so every access takes this
  // lock.
  std::mutex mutex;
  std::vector<std::string> names;
  WatchCallback make(std::string name) {
    // The callback keeps a pointer to this object, so a Calls has to outlive the watching. The
    // tests declare it before the directory or watcher, which makes it the last of them to be
    // destroyed.
    return [this, name] {
      std::lock_guard lock(mutex);
      names.push_back(name);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return names;
  }
  void clear() {
    std::lock_guard lock(mutex);
    names.clear();
  }
};

const std::string kWatcherName(core::kMetaFileWatcherThread);

TEST(MetaFileWatcher, WatchesMetaJsonWithOneThreadAndEndsWithTheDirectory) {
  // Watchers of earlier tests end within one poll interval.
  ASSERT_TRUE(eventually([] { return core::live_thread_count(kWatcherName) == 0; }));
  TempDir tmp;
  write_file(tmp.path() / "meta.json", "{\n\"opstamp\": 1\n}\n");
  Calls calls;
  // Declared outside the block so that the handles outlive the directory. The check at the end
  // thereby shows that held handles do not keep the thread running.
  std::optional<WatchHandle> a, b;
  {
    auto dir = open_mmap_directory(tmp.path());
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(core::live_thread_count(kWatcherName), 0u);  // nothing runs before the first watch
    auto wa = dir->watch(calls.make("a"));
    ASSERT_TRUE(wa.has_value());
    a = std::move(*wa);
    // The first readable content counts as a change. The second callback joins
    // once that is told: had it joined while the first read was under way, it
    // might or might not have been called.
    ASSERT_TRUE(eventually([&] { return calls.get() == std::vector<std::string>{"a"}; })) << calls.get().size();
    calls.clear();
    // A watch made through a clone joins the watcher that already runs: the thread count stays at
    // 1, and the next change reaches both callbacks.
    auto wb = dir->box_clone()->watch(calls.make("b"));
    ASSERT_TRUE(wb.has_value());
    b = std::move(*wb);
    EXPECT_EQ(core::live_thread_count(kWatcherName), 1u);
    const std::vector<std::string> both{"a", "b"};

    ASSERT_TRUE(dir->atomic_write("meta.json", std::vector<std::uint8_t>{'{', '"', 'o', '"', ':', '2', '}', '\n'}));
    auto changed_at = std::chrono::steady_clock::now();
    // The comparison is exact, so it holds only when each callback has run once, a before b.
    ASSERT_TRUE(eventually([&] { return calls.get() == both; }));
    EXPECT_LT(std::chrono::steady_clock::now() - changed_at, 1200ms);
    calls.clear();

    // The same lines with other endings: no change.
    write_file(tmp.path() / "meta.json", "{\"o\":2}\r\n");
    // Both contents reduce to the line {"o":2} and so to the same checksum. The sleep has to span
    // at least one poll, or the silence would prove nothing.
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(calls.get().empty());
  }
  // The directory is gone (handles still held): the thread ends at its next check.
  EXPECT_TRUE(eventually([] { return core::live_thread_count(kWatcherName) == 0; }));
}

TEST(MetaFileWatcher, UnreadableMetaFileIsSkippedAndIdenticalRestoreIsNoChange) {
  ASSERT_TRUE(eventually([] { return core::live_thread_count(kWatcherName) == 0; }));
  TempDir tmp;
  write_file(tmp.path() / "meta.json", "one\n");
  Calls calls;
  auto watcher = std::make_unique<MetaFileWatcher>(tmp.path() / "meta.json");
  WatchHandle handle = open_meta_watcher(*watcher, calls.make("reload"));
  ASSERT_TRUE(eventually([&] { return calls.get().size() == 1; }));

  tessera::log::ScopedCapture capture(tessera::log::Level::Warn);
  fs::remove(tmp.path() / "meta.json");
  std::this_thread::sleep_for(1100ms);
  EXPECT_GE(capture.messages().size(), 1u);  // a warning per poll
  write_file(tmp.path() / "meta.json", "one\n");  // the same lines again
  std::this_thread::sleep_for(1100ms);
  // The checksum known before the removal still counts after it. If a failed read had reset it,
  // the restored file would look new and the callback would run a second time.
  EXPECT_EQ(calls.get().size(), 1u);
  write_file(tmp.path() / "meta.json", "two\n");
  EXPECT_TRUE(eventually([&] { return calls.get().size() == 2; }));

  EXPECT_EQ(watcher->state(), MetaFileWatcher::kRunning);
  // The handle is still held here, so it is the end of the watcher itself that stops the thread.
  watcher.reset();
  EXPECT_TRUE(eventually([] { return core::live_thread_count(kWatcherName) == 0; }));
}

}  // namespace
}  // namespace tessera::directory
