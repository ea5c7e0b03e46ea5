// The records that carry changes from the index writer to the places that apply
// them: additions travel to the indexing workers in batches over the writer's
// operation channel, deletions wait in the delete queue.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "tessera/core/channel.h"
#include "tessera/indexer/stamper.h"
#include "tessera/schema/document.h"
#include "tessera/schema/term.h"

namespace tessera::indexer {

struct AddOperation {
  Opstamp opstamp = 0;
  schema::Document document;
};

// Removes the documents holding `term` that were added with a smaller opstamp.
struct DeleteOperation {
  Opstamp opstamp = 0;
  schema::Term term;
};

// An ordered list of additions, the message of the operation channel. Up to
// kInlineCapacity operations live inside the batch itself, so the batches of one
// operation the writer sends need no allocation of their own.
class AddBatch {
 public:
  static constexpr std::size_t kInlineCapacity = 4;

  AddBatch() = default;
  AddBatch(AddBatch&& other) noexcept { take(std::move(other)); }
  AddBatch& operator=(AddBatch&& other) noexcept {
    if (this != &other) {
      clear();
      take(std::move(other));
    }
    return *this;
  }
  AddBatch(const AddBatch&) = delete;
  AddBatch& operator=(const AddBatch&) = delete;
  ~AddBatch() { clear(); }

  void push_back(AddOperation op) {
    if (!spilled_ && size_ < kInlineCapacity) {
      ::new (inline_slot(size_)) AddOperation(std::move(op));
    } else {
      if (!spilled_) spill();
      heap_.push_back(std::move(op));
    }
    ++size_;
  }

  // Room for `n` operations on the heap, for a batch that will grow past its
  // inline room anyway.
  void reserve(std::size_t n) {
    if (spilled_) {
      heap_.reserve(n);
    } else if (n > kInlineCapacity) {
      spill(n);
    }
  }

  // Ends every operation, keeping the heap room for the next ones.
  void erase_operations() noexcept {
    if (spilled_) {
      heap_.clear();
    } else {
      for (std::size_t i = 0; i < size_; ++i) inline_slot(i)->~AddOperation();
    }
    size_ = 0;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<AddOperation> operations() noexcept {
    return spilled_ ? std::span<AddOperation>(heap_) : std::span<AddOperation>(inline_slot(0), size_);
  }
  std::span<const AddOperation> operations() const noexcept {
    return spilled_ ? std::span<const AddOperation>(heap_)
                    : std::span<const AddOperation>(const_cast<AddBatch*>(this)->inline_slot(0), size_);
  }
  auto begin() noexcept { return operations().begin(); }
  auto end() noexcept { return operations().end(); }

 private:
  AddOperation* inline_slot(std::size_t i) noexcept {
    return std::launder(reinterpret_cast<AddOperation*>(inline_.data()) + i);
  }
  void spill(std::size_t capacity = 2 * kInlineCapacity) {
    heap_.reserve(capacity);
    for (std::size_t i = 0; i < size_; ++i) {
      heap_.push_back(std::move(*inline_slot(i)));
      inline_slot(i)->~AddOperation();
    }
    spilled_ = true;
  }
  void clear() noexcept {
    if (!spilled_) {
      for (std::size_t i = 0; i < size_; ++i) inline_slot(i)->~AddOperation();
    }
    heap_.clear();
    spilled_ = false;
    size_ = 0;
  }
  void take(AddBatch&& other) noexcept {
    if (other.spilled_) {
      heap_ = std::move(other.heap_);
      spilled_ = true;
    } else {
      for (std::size_t i = 0; i < other.size_; ++i) {
        ::new (inline_slot(i)) AddOperation(std::move(*other.inline_slot(i)));
        other.inline_slot(i)->~AddOperation();
      }
    }
    size_ = other.size_;
    other.size_ = 0;
    other.spilled_ = false;
    other.heap_.clear();
  }

  alignas(AddOperation) std::array<std::byte, kInlineCapacity * sizeof(AddOperation)> inline_;
  std::vector<AddOperation> heap_;
  std::size_t size_ = 0;
  bool spilled_ = false;
};

// Batches the workers have indexed, handed back to the writer, which ends their
// documents on the thread that made them when it takes a batch to fill. The
// allocator's per-thread caches then serve the next documents from what the last
// ones freed, rather than every document's memory being freed on a worker thread
// while its caller's thread allocates afresh. At most kCapacity batches wait, as
// many as the operation channel holds; a worker ends a batch itself when the
// list is full.
//
// Shared by the writer and its workers; `mutex_` guards the list, and no batch
// is ended while it is held.
class SpentBatches {
 public:
  static constexpr std::size_t kCapacity = 16;

  // Keeps the batch (moving from it) unless the list is full; then it is left
  // to the caller.
  void give(AddBatch&& batch) {
    std::lock_guard hold(mutex_);
    if (batches_.size() < kCapacity) batches_.push_back(std::move(batch));
  }
  // An empty batch to fill: a kept one, its operations ended here, or a new one.
  AddBatch take() {
    AddBatch batch;
    {
      std::lock_guard hold(mutex_);
      if (!batches_.empty()) {
        batch = std::move(batches_.back());
        batches_.pop_back();
      }
    }
    batch.erase_operations();
    return batch;
  }
  // Ends every kept batch.
  void clear() {
    std::vector<AddBatch> kept;
    {
      std::lock_guard hold(mutex_);
      kept.swap(batches_);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<AddBatch> batches_;
};

// The two ends of the writer's operation channel.
using AddBatchSender = core::Sender<AddBatch>;
using AddBatchReceiver = core::Receiver<AddBatch>;

}  // namespace tessera::indexer
