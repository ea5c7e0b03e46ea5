/*
 * Checks that an index folder admits one writer at a time and that the overall memory budget is
 * split over the threads and bounded. Another process is played by this same executable: a
 * namespace-scope initializer makes its attempt there, and the parent compares the exit status
 * with the constants below. The lock lives as long as the acquired result, so the scopes and
 * assignments in the tests decide when the folder is free.
 */
#include "tessera/indexer/writer_acquisition.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/tessera/indexer/indexer_fixture.h"

namespace tessera::indexer {
namespace {

// Child mode: started with TESSERA_WRITER_CHILD_DIR, this executable opens that
// index, tries to acquire its writer once and reports through its exit status
// before any test runs.
constexpr int kChildSawLockFailure = 10;
constexpr int kChildAcquired = 11;
constexpr int kChildFailed = 12;
// In an ordinary run the variable is unset and this merely yields 0 during static initialization.
const int kWriterChild = [] {
  const char* dir = std::getenv("TESSERA_WRITER_CHILD_DIR");
  if (dir == nullptr) return 0;
  auto index = index::open_index_in_dir(dir);
  if (!index) ::_exit(kChildFailed);
  auto acquired = acquire_index_writer(*index, 1, 64'000'000);
  if (acquired) ::_exit(kChildAcquired);
  // Any other refusal, such as a rejected budget, counts as a failure of the child, so the parent
  // cannot mistake it for a busy lock.
  const bool busy = acquired.error().kind() == TesseraError::Kind::LockFailure &&
                    acquired.error().lock_error()->kind == LockError::Kind::LockBusy;
  ::_exit(busy ? kChildSawLockFailure : kChildFailed);
}();

schema::Schema one_field() {
  schema::SchemaBuilder b;
  (void)b.append_text_field("name", schema::TextOptions{schema::TextFieldIndexing{}, true});
  return std::move(b).finish();
}

class WriterAcquisitionTest : public ::testing::Test {
 protected:
  testing::TestIndex index{one_field()};
};

TEST_F(WriterAcquisitionTest, OneWriterPerFolderInThisProcessAndInOthers) {
  {
    // The overall budget is divided by the thread count: 256'000'000 over 4 threads leaves
    // 64'000'000 each.
    auto first = acquire_index_writer(*index, 4, 256'000'000);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->num_threads, 4u);
    EXPECT_EQ(first->per_thread_budget, 64'000'000u);

    // A second handle on the same folder, as a second writer of this process would use.
    auto other = index::open_index_in_dir(index.dir.path());
    ASSERT_TRUE(other);
    // 32'000'000 per thread is within bounds, so the refusal comes from the lock alone.
    auto second = acquire_index_writer(*other, 2, 64'000'000);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), TesseraError::Kind::LockFailure);
    EXPECT_EQ(second.error().lock_error()->kind, LockError::Kind::LockBusy);
    EXPECT_EQ(**second.error().lock_text(),
              "Failed to acquire index lock. If you are using a regular directory, this means there is already an "
              "`IndexWriter` working on this `Directory`, in this process or in a different process.");
    EXPECT_EQ(tessera::testing::run_self_with_env("TESSERA_WRITER_CHILD_DIR", index.dir.str()), kChildSawLockFailure);
  }
  // Dropped: the lock file stays, and the next acquisitions succeed.
  EXPECT_TRUE(std::filesystem::exists(index.dir.path() / ".tessera-writer.lock"));
  // The child leaves through _exit without running destructors, yet the acquisition after it
  // succeeds: its lock ends with its process.
  EXPECT_EQ(tessera::testing::run_self_with_env("TESSERA_WRITER_CHILD_DIR", index.dir.str()), kChildAcquired);
  auto again = acquire_index_writer(*index, 2, 64'000'000);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->per_thread_budget, 32'000'000u);
}

TEST_F(WriterAcquisitionTest, BudgetAndThreadChecksReleaseTheLock) {
  // The division rounds down: 9'000'002 over 3 threads gives exactly 3'000'000 and passes,
  // 8'999'999 gives 2'999'999 and fails. Both bounds are inclusive, and zero threads, which
  // nothing can be divided by, have a message of their own.
  const struct {
    std::size_t threads;
    std::size_t overall;
    const char* message;  // none: accepted
  } rows[] = {
      {3, 9'000'002, nullptr},
      {3, 8'999'999, "The memory arena in bytes per thread needs to be at least 3000000."},
      {1, 4'293'967'295, nullptr},
      {1, 4'293'967'296, "The memory arena in bytes per thread cannot exceed 4293967295"},
      {2, 2 * 4'293'967'296ull, "The memory arena in bytes per thread cannot exceed 4293967295"},
      {0, 64'000'000, "The number of indexing threads must be at least 1."},
  };
  for (const auto& row : rows) {
    auto acquired = acquire_index_writer(*index, row.threads, row.overall);
    if (row.message == nullptr) {
      EXPECT_TRUE(acquired) << row.threads << " " << row.overall;
    } else {
      ASSERT_FALSE(acquired) << row.overall;
      EXPECT_EQ(acquired.error().kind(), TesseraError::Kind::InvalidArgument);
      EXPECT_EQ(*acquired.error().text(), row.message);
    }
    // Either way the lock is free again once the result is gone.
    acquired = std::unexpected(TesseraError::invalid_argument("gone"));
    EXPECT_TRUE(acquire_index_writer(*index, 1, 3'000'000)) << row.overall;
  }
  EXPECT_TRUE(check_per_thread_budget(3'000'000));
  EXPECT_FALSE(check_per_thread_budget(2'999'999));
}

TEST_F(WriterAcquisitionTest, TheLockIsTakenBeforeTheBudgetIsChecked) {
  auto held = acquire_index_writer(*index, 1, 3'000'000);
  ASSERT_TRUE(held);
  // 8'999'999 over 3 threads would be an InvalidArgument by itself; LockFailure shows that the
  // lock was tried first.
  auto refused = acquire_index_writer(*index, 3, 8'999'999);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), TesseraError::Kind::LockFailure);
}

}  // namespace
}  // namespace tessera::indexer
