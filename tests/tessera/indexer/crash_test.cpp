// Crash safety of commits: a process killed at any moment, and an I/O failure at
// any step of a commit, leave an index that opens and holds its last commit.
//
// Every commit k of the scenario adds the documents c<k>d0, c<k>d1 and c<k>d2,
// deletes c<k-1>d0 and commits with the payload "commit <k>". After commit K the
// index therefore holds c<k>d1 and c<k>d2 for every k <= K, and c<K>d0.
//
// Runs: TESSERA_CRASH_RUNS (default 60; TESSERA_CRASH_LONG=1 makes it 2000) kills
// of a child process at random moments up to TESSERA_CRASH_MAX_DELAY_US after its
// first commit began, seeded by TESSERA_CRASH_SEED. Each kill lands among commits;
// the child's start, which takes most of a run's time, is never what is killed.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tessera/index/segment_component.h"
#include "tessera/indexer/segment_updater.h"
#include "tests/support/child_process.h"
#include "tests/support/faulty_directory.h"
#include "tests/support/temp_dir.h"
#include "tests/tessera/indexer/updater_fixture.h"

namespace tessera::indexer {
namespace {

using namespace tessera::indexer::testing;

std::string doc_word(int commit, int d) { return "c" + std::to_string(commit) + "d" + std::to_string(d); }

// The commit number recorded in meta.json's payload (0 before the first).
int committed_number(const index::IndexMeta& meta) {
  if (!meta.payload || !meta.payload->starts_with("commit ")) return 0;
  return std::stoi(meta.payload->substr(7));
}

// A writer of the scenario: the updater with its delete queue and stamper, started
// from what meta.json holds.
struct ScenarioWriter {
  DeleteQueue queue;
  Stamper stamper;
  SegmentUpdater updater;
  int last_commit = 0;

  static Result<ScenarioWriter> open(const index::Index& index) {
    index::IndexMeta meta = TESSERA_TRY(index.load_metas());
    DeleteQueue queue;
    Stamper stamper = Stamper::after_commit(meta.opstamp);
    SegmentUpdater updater = TESSERA_TRY(SegmentUpdater::create(index, stamper, queue.cursor()));
    return ScenarioWriter{std::move(queue), std::move(stamper), std::move(updater), committed_number(meta)};
  }

  // Commit number last_commit + 1.
  Result<void> commit_next() {
    const int k = last_commit + 1;
    const Opstamp first = stamper.stamp();
    stamper.stamp();
    stamper.stamp();
    SegmentEntry entry =
        TESSERA_TRY(write_entry(updater.index(), docs_of({doc_word(k, 0), doc_word(k, 1), doc_word(k, 2)}),
                                queue.cursor(), first));
    queue.push(DeleteOperation{stamper.stamp(), schema::term_from_field_text(kBody, doc_word(k - 1, 0))});
    TESSERA_TRY_VOID(updater.schedule_add_segment_blocking(std::move(entry)));
    TESSERA_TRY(updater.schedule_commit_blocking(stamper.stamp(), "commit " + std::to_string(k)));
    last_commit = k;
    return {};
  }
};

// Shuts a scenario writer's updater down at the end of its scope, as the index
// writer does before it frees its lock: otherwise a merge it started after its
// commit may still run, and save meta.json, while the next writer commits.
struct ShutDownAtEnd {
  const SegmentUpdater& updater;
  ~ShutDownAtEnd() { updater.shut_down(); }
};

// Checks the index in `folder` as any reader would find it: it opens, meta.json
// parses, every file it names exists, and it holds exactly the documents of its
// commit, each found through its term with its stored note. Gives that commit's
// number, which must lie between `acknowledged` and `acknowledged + 1`.
int verify_index(const std::filesystem::path& folder, int acknowledged) {
  auto index = index::open_index_in_dir(folder);
  EXPECT_TRUE(index.has_value()) << index.error().debug();
  if (!index) return -1;
  auto meta = index->load_metas();
  EXPECT_TRUE(meta.has_value()) << meta.error().debug();
  if (!meta) return -1;
  const int k = committed_number(*meta);
  EXPECT_GE(k, acknowledged);
  EXPECT_LE(k, acknowledged + 1);

  std::set<std::string> expected;
  for (int c = 1; c <= k; ++c) {
    expected.insert(doc_word(c, 1));
    expected.insert(doc_word(c, 2));
  }
  if (k > 0) expected.insert(doc_word(k, 0));

  std::multiset<std::string> found;
  // Opened once: read here document by document, below through the postings.
  std::vector<reader::SegmentReader> readers;
  for (const index::SegmentMeta& segment : meta->segments) {
    for (auto component : index::kAllSegmentComponents) {
      if (component == index::SegmentComponent::TempStore) continue;
      if (component == index::SegmentComponent::Delete && !segment.has_deletes()) continue;
      const auto path = index::segment_file_path(segment, component);
      EXPECT_TRUE(std::filesystem::exists(folder / path)) << path;
    }
    auto opened = reader::segment_reader_open(*index, segment);
    EXPECT_TRUE(opened.has_value()) << opened.error().debug();
    if (!opened) continue;
    const reader::SegmentReader& reader = readers.emplace_back(std::move(*opened));
    auto store = reader.get_store_reader();
    EXPECT_TRUE(store.has_value());
    if (!store) continue;
    for (std::uint32_t doc = 0; doc < reader.max_doc(); ++doc) {
      if (reader.is_deleted(doc)) continue;
      auto stored = store->get(doc);
      EXPECT_TRUE(stored.has_value());
      if (!stored) continue;
      const schema::Value* note = stored->get_first(kNote);
      EXPECT_NE(note, nullptr);
      if (note && note->as_str()) found.insert(note->as_str()->substr(std::string("note of ").size()));
    }
  }
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
  EXPECT_EQ(found.size(), expected.size());
  // Postings: each document is found through its own term.
  for (int c : {1, k / 2, k - 1, k}) {
    if (c < 1 || c > k) continue;
    for (int d = 1; d <= 2; ++d) {
      auto notes = live_notes_in(readers, doc_word(c, d));
      EXPECT_TRUE(notes.has_value());
      if (notes) {
        EXPECT_EQ(*notes, std::vector<std::string>{"note of " + doc_word(c, d)});
      }
    }
  }
  return k;
}

// Proves that a new writer can commit on the index: commits number k + 1.
void commit_once_more(const std::filesystem::path& folder, int k) {
  auto index = index::open_index_in_dir(folder);
  ASSERT_TRUE(index.has_value());
  auto writer = ScenarioWriter::open(*index);
  ASSERT_TRUE(writer.has_value()) << writer.error().debug();
  const ShutDownAtEnd shut_down{writer->updater};
  ASSERT_EQ(writer->last_commit, k);
  auto committed = writer->commit_next();
  ASSERT_TRUE(committed.has_value()) << committed.error().debug();
}

// Child mode: with TESSERA_CRASH_CHILD_DIR set, this executable commits on that
// index in a loop, printing each acknowledged commit number, until it is killed.
const int kCrashChild = [] {
  const char* dir = std::getenv("TESSERA_CRASH_CHILD_DIR");
  if (dir == nullptr) return 0;
  auto index = index::open_index_in_dir(dir);
  if (!index) ::_exit(3);
  auto writer = ScenarioWriter::open(*index);
  if (!writer) ::_exit(4);
  // The commit it starts from tells the parent that the commits begin now.
  const std::string ready = std::to_string(writer->last_commit) + "\n";
  if (::write(1, ready.data(), ready.size()) != static_cast<ssize_t>(ready.size())) ::_exit(6);
  for (int i = 0; i < 5000; ++i) {
    if (!writer->commit_next()) ::_exit(5);
    const std::string ack = std::to_string(writer->last_commit) + "\n";
    if (::write(1, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size())) ::_exit(6);
  }
  ::_exit(0);
}();

// Killing a process loses nothing its writes handed to the kernel, so the kill
// runs need no durable disk: a memory file system, where syncing is free, keeps
// each run short. What they test is the order of writes and renames.
std::filesystem::path crash_folder_base() {
  std::error_code ec;
  return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                       : std::filesystem::temp_directory_path();
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

// The child's first line, written once it has opened the index; false when the
// child ended before it.
bool read_ready_line(int fd, std::string& line) {
  line.clear();
  char c = 0;
  for (ssize_t n; (n = ::read(fd, &c, 1)) > 0;) {
    if (c == '\n') return true;
    line.push_back(c);
  }
  return false;
}

// The last number the child acknowledged; the pipe is read to its end.
int read_last_ack(int fd, int previous) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  int last = previous;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    last = std::stoi(text.substr(start, end - start));
  }
  return last;
}

TEST(CrashTest, AnIndexKilledWhileCommittingOpensWithItsLastCommit) {
  const int runs = env_int("TESSERA_CRASH_RUNS", std::getenv("TESSERA_CRASH_LONG") ? 2000 : 60);
  const auto seed = static_cast<std::uint32_t>(env_int("TESSERA_CRASH_SEED", 20261215));
  // The delay counts from the child's first commit, so every kill lands among
  // commits (a commit here takes from a few to a hundred milliseconds), not in the child's start.
  const int max_delay_us = env_int("TESSERA_CRASH_MAX_DELAY_US", 400'000);
  std::mt19937 random(seed);
  std::optional<tessera::testing::TempDir> dir;
  int acknowledged = 0;
  int child_commits = 0;
  int kills_between_commits = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run));
    if (run % 25 == 0) {  // a fresh index now and then keeps each run short
      dir.emplace("tessera-crash", crash_folder_base());
      ASSERT_TRUE(index::create_index_in_dir(dir->path(), tessera::testing::reader_test_schema()).has_value());
      acknowledged = 0;
    }
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = tessera::testing::spawn_self_with_env("TESSERA_CRASH_CHILD_DIR", dir->str(), pipe_fds[1]);
    ::close(pipe_fds[1]);
    ASSERT_GT(child, 0);
    std::string ready;
    ASSERT_TRUE(read_ready_line(pipe_fds[0], ready)) << "the child ended before its first commit";
    EXPECT_EQ(ready, std::to_string(acknowledged)) << "the child opened another commit than the last one";
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, max_delay_us)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with status " << status;
    const int before = acknowledged;
    acknowledged = read_last_ack(pipe_fds[0], acknowledged);
    ::close(pipe_fds[0]);
    child_commits += acknowledged - before;
    if (acknowledged > before) ++kills_between_commits;

    const int k = verify_index(dir->path(), acknowledged);
    ASSERT_GE(k, 0);
    ASSERT_NO_FATAL_FAILURE(commit_once_more(dir->path(), k));
    acknowledged = verify_index(dir->path(), k + 1);
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("%d kills, %d after the child had committed, %d commits acknowledged by the children\n", runs,
              kills_between_commits, child_commits);
}

TEST(CrashTest, AnIoFailureAtAnyStepOfACommitLeavesTheLastCommit) {
  // Every run starts from a copy of this index, which holds commit 1.
  tessera::testing::TempDir base("tessera-fault-base", crash_folder_base());
  ASSERT_TRUE(index::create_index_in_dir(base.path(), tessera::testing::reader_test_schema()).has_value());
  ASSERT_NO_FATAL_FAILURE(commit_once_more(base.path(), 0));
  const auto copy_of_base = [&](const tessera::testing::TempDir& dir) {
    std::error_code ec;
    std::filesystem::copy(base.path(), dir.path(), std::filesystem::copy_options::recursive, ec);
    return !ec;
  };
  // The number of changing steps of one commit, counted on a clean run.
  long steps = 0;
  {
    tessera::testing::TempDir dir("tessera-fault", crash_folder_base());
    ASSERT_TRUE(copy_of_base(dir));
    auto plan = std::make_shared<tessera::testing::FaultPlan>();
    auto index = tessera::testing::open_faulty_index(dir.path(), plan);
    ASSERT_TRUE(index.has_value());
    auto writer = ScenarioWriter::open(*index);
    ASSERT_TRUE(writer.has_value());
    const ShutDownAtEnd shut_down{writer->updater};
    ASSERT_TRUE(writer->commit_next().has_value());
    steps = plan->steps.load();
    EXPECT_GE(plan->syncs.load(), 1);
  }
  ASSERT_GT(steps, 10);

  for (long n = 1; n <= steps; ++n) {
    SCOPED_TRACE("failing step " + std::to_string(n) + " of " + std::to_string(steps));
    tessera::testing::TempDir dir("tessera-fault", crash_folder_base());
    ASSERT_TRUE(copy_of_base(dir));
    Result<void> committed;
    {
      auto plan = std::make_shared<tessera::testing::FaultPlan>();
      plan->fail_at = n;
      auto index = tessera::testing::open_faulty_index(dir.path(), plan);
      ASSERT_TRUE(index.has_value());
      auto writer = ScenarioWriter::open(*index);
      ASSERT_TRUE(writer.has_value());
      const ShutDownAtEnd shut_down{writer->updater};
      committed = writer->commit_next();
      EXPECT_GE(plan->steps.load(), n);
    }
    const int k = verify_index(dir.path(), 1);
    // A commit reported done is in the index; one left out of it was reported as
    // failed. Only the last step, the folder sync after meta.json's rename, fails
    // with the new commit already in place (it may not be durable: a failure).
    if (committed) {
      EXPECT_EQ(k, 2) << "the commit reported success but the index holds the one before";
    } else if (n != steps) {
      EXPECT_EQ(k, 1) << "the commit reported " << committed.error().debug() << " but reached the index";
    }
    ASSERT_NO_FATAL_FAILURE(commit_once_more(dir.path(), k));
    verify_index(dir.path(), k + 1);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace tessera::indexer
