// A process inserting batches into the queue is killed with SIGKILL at a random
// moment; the database must open afterwards and hold every committed batch whole
// and no part of an uncommitted one.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/content_queue/content_queue.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tessera/log/log.h"

namespace cq = trovia::content_queue;

namespace {

constexpr const char* kChildEnv = "TROVIA_QUEUE_CRASH_CHILD_DB";

// Batch b holds this many items, named "b:i".
std::size_t batch_size(std::uint64_t b) { return 1 + (b * 7919) % 300; }

std::vector<cq::ContentQueueItem> batch(std::uint64_t b) {
  std::vector<cq::ContentQueueItem> out;
  for (std::size_t i = 0; i < batch_size(b); ++i) {
    std::string name = std::to_string(b) + ":" + std::to_string(i);
    out.push_back({"/crash/" + name, "txt", name});
  }
  return out;
}

// Child mode, entered before any test runs: insert batches forever, telling the
// parent on standard output the number of each batch once it is committed.
const int kCrashChild = [] {
  const char* db = std::getenv(kChildEnv);
  if (db == nullptr) return 0;
  auto queue = cq::ContentQueue::open(db);
  if (!queue) ::_exit(2);
  for (std::uint64_t b = 0;; ++b) {
    if (!cq::queue_insert_batch(**queue, batch(b))) ::_exit(3);
    if (::write(1, &b, sizeof b) != static_cast<ssize_t>(sizeof b)) ::_exit(4);
  }
}();

struct Child {
  pid_t pid = -1;
  int reports = -1;  // read end of the child's standard output
};

Child start_inserter(const std::string& db) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  Child child;
  child.pid = tessera::testing::spawn_self_with_env(kChildEnv, db, fds[1]);
  ::close(fds[1]);
  child.reports = fds[0];
  return child;
}

// Every batch number the child reported, read until the pipe's end.
std::vector<std::uint64_t> read_reports(int fd) {
  std::vector<std::uint64_t> out;
  std::uint64_t b = 0;
  std::size_t got = 0;
  for (;;) {
    ssize_t n = ::read(fd, reinterpret_cast<char*>(&b) + got, sizeof b - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof b) {
      out.push_back(b);
      got = 0;
    }
  }
  return out;
}

TEST(ContentQueueCrash, KilledInserterLeavesOnlyWholeCommittedBatches) {
  constexpr int kRuns = 50;
  for (int seed = 0; seed < kRuns; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    tessera::testing::TempDir dir("trovia-queue-crash");
    std::string db = dir.sub("content_queue.db");
    Child child = start_inserter(db);
    ASSERT_GT(child.pid, 0);

    // Wait for the first commit, so the kill lands among the inserts and not
    // during the child's start, then let it run a seeded while longer.
    std::uint64_t first = 0;
    ASSERT_EQ(::read(child.reports, &first, sizeof first), static_cast<ssize_t>(sizeof first));
    std::mt19937 rng(static_cast<unsigned>(seed));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30'000));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the inserter stopped by itself with status " << status;
    std::vector<std::uint64_t> reported = read_reports(child.reports);
    ::close(child.reports);
    std::uint64_t committed = reported.empty() ? first : reported.back();

    tessera::log::ScopedCapture capture(tessera::log::Level::Warn);
    auto queue = cq::ContentQueue::open(db);
    ASSERT_TRUE(queue) << queue.error().message();
    EXPECT_TRUE(capture.messages().empty()) << capture.messages().front();
    auto rows = cq::queue_take_batch(**queue, 1'000'000);
    ASSERT_TRUE(rows) << rows.error().message();

    // The rows, in id order, must be batches 0, 1, ... each whole; the last one
    // may be the batch whose commit landed just before the kill but after its report.
    std::size_t at = 0;
    std::uint64_t b = 0;
    for (; at < rows->size(); ++b) {
      std::vector<cq::ContentQueueItem> expected = batch(b);
      ASSERT_LE(at + expected.size(), rows->size()) << "batch " << b << " is cut short";
      for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ((*rows)[at + i], expected[i]) << "batch " << b;
      at += expected.size();
    }
    EXPECT_GE(b, committed + 1) << "a committed batch is missing";
    EXPECT_LE(b, committed + 2);
  }
}

}  // namespace
