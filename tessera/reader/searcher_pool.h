// The pool of ready searchers and the leases that borrow them.
//
// The queue is shared by the pool and every outstanding lease, so a lease can
// be released after its reader is gone. Each item carries the pool generation it
// was published with; an acquire drops items older than the current generation
// as it meets them, so a stale searcher is never handed out again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "tessera/reader/searcher.h"

namespace tessera::reader {

struct PooledSearcher {
  std::size_t generation = 0;
  std::unique_ptr<const Searcher> searcher;
};

// An unbounded first-in-first-out queue for any number of producers and
// consumers; pop waits while it is empty.
class SearcherQueue {
 public:
  void push(PooledSearcher item);
  PooledSearcher pop();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::deque<PooledSearcher> items_;
};

// Holds one searcher from its creation until it is released (destroyed).
class SearcherLease {
 public:
  SearcherLease(PooledSearcher item, std::shared_ptr<SearcherQueue> queue)
      : item_(std::move(item)), queue_(std::move(queue)) {}
  SearcherLease(SearcherLease&&) noexcept = default;
  SearcherLease& operator=(SearcherLease&& other) noexcept;
  SearcherLease(const SearcherLease&) = delete;
  SearcherLease& operator=(const SearcherLease&) = delete;
  ~SearcherLease() { release(); }

  const Searcher& searcher() const noexcept { return *item_.searcher; }
  const Searcher& operator*() const noexcept { return *item_.searcher; }
  const Searcher* operator->() const noexcept { return item_.searcher.get(); }
  // The pool generation the searcher was published with.
  std::size_t pool_generation() const noexcept { return item_.generation; }

 private:
  void release() noexcept;
  PooledSearcher item_;
  std::shared_ptr<SearcherQueue> queue_;
};

class SearcherPool {
 public:
  SearcherPool() : queue_(std::make_shared<SearcherQueue>()) {}

  // Waits until a searcher of the current generation is free.
  SearcherLease acquire();
  // Publishes a new generation (`searchers` is not empty): leases taken from now on
  // come from it or a newer one. Never waits.
  void publish(std::vector<std::unique_ptr<const Searcher>> searchers);
  // Drops the idle searchers of older generations that stand ahead of `count` current
  // ones. Waits for free current searchers, so it must not run while the caller holds
  // anything a lease holder may be waiting for.
  void drop_stale(std::size_t count);

  std::size_t current_generation() const noexcept { return current_generation_.load(std::memory_order_acquire); }
  // Items waiting in the queue, stale ones included.
  std::size_t queued() const { return queue_->size(); }

 private:
  std::shared_ptr<SearcherQueue> queue_;
  std::atomic<std::size_t> current_generation_{0};
  std::atomic<std::size_t> generation_counter_{0};
};

}  // namespace tessera::reader
