// A directory that fails on request: it forwards to another directory and counts
// every step that changes stored data (each write, flush and terminate of a file
// being written, each folder sync, each atomic write, which ends in a rename), and
// fails the n-th of them with an I/O error. Used to show that a failure at any
// step of a commit leaves an index that opens and holds its last commit. The plan
// (FaultPlan) is in faulty_atomic_write.h.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "tessera/directory/buffered_writer.h"
#include "tessera/directory/directory.h"
#include "tessera/directory/managed_directory.h"
#include "tessera/directory/mmap_directory.h"
#include "tessera/index/index.h"
#include "tessera/index/index_meta.h"
#include "tests/support/faulty_atomic_write.h"

namespace tessera::testing {

class FaultyWrite final : public common::TerminatingWrite {
 public:
  FaultyWrite(directory::WritePtr inner, std::shared_ptr<FaultPlan> plan)
      : inner_(std::move(inner)), plan_(std::move(plan)) {}
  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    if (!plan_->step()) return std::unexpected(FaultPlan::injected());
    return inner_->write(bytes);
  }
  IoResult<void> flush() override {
    if (!plan_->step()) return std::unexpected(FaultPlan::injected());
    return inner_->flush();
  }
  IoResult<void> terminate() override {
    if (!plan_->step()) return std::unexpected(FaultPlan::injected());
    return inner_->terminate();
  }

 private:
  directory::WritePtr inner_;
  std::shared_ptr<FaultPlan> plan_;
};

class FaultyDirectory final : public directory::Directory {
 public:
  FaultyDirectory(std::unique_ptr<directory::Directory> inner, std::shared_ptr<FaultPlan> plan)
      : inner_(std::move(inner)), plan_(std::move(plan)) {}

  std::unique_ptr<directory::Directory> box_clone() const override {
    return std::make_unique<FaultyDirectory>(inner_->box_clone(), plan_);
  }
  void fmt(std::string& out) const override { inner_->fmt(out); }
  std::expected<std::shared_ptr<const directory::FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& p) const override {
    return inner_->get_file_handle(p);
  }
  std::expected<void, directory::DeleteError> delete_file(const std::filesystem::path& p) const override {
    return inner_->delete_file(p);
  }
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& p) const override { return inner_->exists(p); }
  std::expected<directory::WritePtr, OpenWriteError> open_write(const std::filesystem::path& p) const override {
    auto inner = inner_->open_write(p);
    if (!inner) return inner;
    return std::make_unique<directory::BufferedWriter>(std::make_unique<FaultyWrite>(std::move(*inner), plan_));
  }
  std::expected<std::vector<std::uint8_t>, OpenReadError> atomic_read(const std::filesystem::path& p) const override {
    return inner_->atomic_read(p);
  }
  IoResult<void> atomic_write(const std::filesystem::path& p, std::span<const std::uint8_t> data) const override {
    if (!plan_->step()) return std::unexpected(FaultPlan::injected());
    return inner_->atomic_write(p, data);
  }
  IoResult<void> sync_directory() const override {
    ++plan_->syncs;
    if (!plan_->step()) return std::unexpected(FaultPlan::injected());
    return inner_->sync_directory();
  }
  IoResult<std::vector<std::filesystem::path>> remove_stale_temp_files() const override {
    return inner_->remove_stale_temp_files();
  }
  std::expected<directory::DirectoryLock, LockError> acquire_lock(const directory::LockSpec& spec) const override {
    return inner_->acquire_lock(spec);
  }
  Result<directory::WatchHandle> watch(directory::WatchCallback callback) const override {
    return inner_->watch(std::move(callback));
  }

 private:
  std::unique_ptr<directory::Directory> inner_;
  std::shared_ptr<FaultPlan> plan_;
};

// Opens the index in `folder` through a FaultyDirectory following `plan`.
inline Result<index::Index> open_faulty_index(const std::filesystem::path& folder, std::shared_ptr<FaultPlan> plan) {
  auto mmap = directory::open_mmap_directory(folder);
  if (!mmap) return std::unexpected(TesseraError(std::move(mmap.error())));
  auto faulty = std::make_unique<FaultyDirectory>(std::make_unique<directory::MmapDirectory>(std::move(*mmap)),
                                                  std::move(plan));
  auto managed = TESSERA_TRY(directory::wrap_managed_directory(std::move(faulty)));
  index::SegmentMetaInventory inventory;
  auto metas = TESSERA_TRY(index::load_metas(managed, inventory));
  return index::index_from_metas(std::move(managed), metas, std::move(inventory));
}

}  // namespace tessera::testing
