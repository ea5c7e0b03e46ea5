// A writer killed with SIGKILL in the middle of a loop of atomic writes never leaves
// a partly written target: whatever instant the kill lands, the file holds one
// complete version.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tessera/directory/mmap_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace tessera::directory {
namespace {

constexpr std::size_t kFileSize = 4 << 20;

// Version v: its number in the first and last 8 bytes, a byte derived from v between.
std::vector<std::uint8_t> version_bytes(std::uint64_t v) {
  std::vector<std::uint8_t> data(kFileSize, static_cast<std::uint8_t>(v * 31 % 251));
  std::memcpy(data.data(), &v, sizeof v);
  std::memcpy(data.data() + kFileSize - sizeof v, &v, sizeof v);
  return data;
}

// Child mode, entered before any test runs: rewrite "big.bin" forever.
const int kCrashChild = [] {
  const char* dir = std::getenv("TESSERA_CRASH_CHILD_DIR");
  if (dir == nullptr) return 0;
  auto directory = open_mmap_directory(dir);
  if (!directory) ::_exit(2);
  for (std::uint64_t v = 0;; ++v) {
    if (!directory->atomic_write("big.bin", version_bytes(v))) ::_exit(3);
  }
}();

pid_t start_writer(const fs::path& dir) { return tessera::testing::spawn_self_with_env("TESSERA_CRASH_CHILD_DIR", dir.string()); }

// Empty when the file is one complete version, otherwise what is wrong.
std::string check_complete(const fs::path& path, std::uint64_t& version) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
  if (data.size() != kFileSize) return "size " + std::to_string(data.size());
  std::uint64_t head = 0, tail = 0;
  std::memcpy(&head, data.data(), sizeof head);
  std::memcpy(&tail, data.data() + kFileSize - sizeof tail, sizeof tail);
  if (head != tail) return "head " + std::to_string(head) + " tail " + std::to_string(tail);
  if (data != version_bytes(head)) return "body of version " + std::to_string(head) + " damaged";
  version = head;
  return "";
}

TEST(AtomicWriteCrash, KilledWriterNeverLeavesAPartialTarget) {
  testing::TempDir temp("tessera-crash");
  const fs::path& dir = temp.path();
  std::mt19937 random(12345);
  std::uint64_t last_version = 0;
  for (int round = 0; round < 6; ++round) {
    pid_t pid = start_writer(dir);
    ASSERT_GT(pid, 0);
    // Let it write at least one version, then kill it at a random moment.
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(dir / "big.bin"); }, std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 150));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with status " << status;

    std::uint64_t version = 0;
    EXPECT_EQ(check_complete(dir / "big.bin", version), "") << "round " << round;
    last_version = version;
  }
  RecordProperty("last_version", std::to_string(last_version));
}

}  // namespace
}  // namespace tessera::directory
