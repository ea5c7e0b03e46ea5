// Failures on request for the code that writes files: a FaultPlan counts every step
// that changes stored data and fails the n-th of them with an I/O error. The
// directory of faulty_directory.h and the atomic write's system calls below both
// follow one plan, so a test chooses the failing step the same way for either.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "tessera/core/error.h"
#include "tessera/directory/atomic_write.h"

namespace tessera::testing {

struct FaultPlan {
  std::atomic<long> steps{0};     // changing steps seen so far
  std::atomic<long> fail_at{-1};  // the step number that fails (from 1); -1: none
  std::atomic<long> syncs{0};
  // When set (before the plan is used), runs at every changing step on the thread
  // taking it, before the step is counted: a test may hold a thread there.
  std::function<void()> before_step;

  // Counts one step; false when it is the one to fail.
  bool step() {
    if (before_step) before_step();
    const long n = steps.fetch_add(1) + 1;
    return n != fail_at.load();
  }
  static IoError injected() { return IoError(IoErrorKind::Other, "injected failure"); }
};

// The four steps of an atomic write (write the temporary file, sync it, rename it
// over the target, sync the folder), each counted by the plan. A failing write
// first writes half of its bytes, as a full disk would.
class FaultyAtomicWriteOps final : public directory::AtomicWriteOps {
 public:
  explicit FaultyAtomicWriteOps(std::shared_ptr<FaultPlan> plan) : plan_(std::move(plan)) {}

  IoResult<void> write_all(int fd, std::span<const std::uint8_t> data) override {
    if (!plan_->step()) {
      (void)AtomicWriteOps::write_all(fd, data.first(data.size() / 2));
      return std::unexpected(FaultPlan::injected());
    }
    return AtomicWriteOps::write_all(fd, data);
  }
  IoResult<void> sync_file(int fd) override {
    if (!plan_->step()) return std::unexpected(FaultPlan::injected());
    return AtomicWriteOps::sync_file(fd);
  }
  IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    renamed_from = from;
    if (!plan_->step()) return std::unexpected(FaultPlan::injected());
    return AtomicWriteOps::rename(from, to);
  }
  IoResult<void> sync_folder(const std::filesystem::path& folder) override {
    ++plan_->syncs;
    if (!plan_->step()) return std::unexpected(FaultPlan::injected());
    return AtomicWriteOps::sync_folder(folder);
  }

  // The temporary file of the last rename tried.
  std::filesystem::path renamed_from;

 private:
  std::shared_ptr<FaultPlan> plan_;
};

}  // namespace tessera::testing
