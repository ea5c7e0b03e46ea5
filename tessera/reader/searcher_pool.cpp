#include "tessera/reader/searcher_pool.h"

namespace tessera::reader {

void SearcherQueue::push(PooledSearcher item) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  not_empty_.notify_one();
}

PooledSearcher SearcherQueue::pop() {
  std::unique_lock lock(mutex_);
  not_empty_.wait(lock, [&] { return !items_.empty(); });
  PooledSearcher item = std::move(items_.front());
  items_.pop_front();
  return item;
}

std::size_t SearcherQueue::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

SearcherLease& SearcherLease::operator=(SearcherLease&& other) noexcept {
  if (this != &other) {
    release();
    item_ = std::move(other.item_);
    queue_ = std::move(other.queue_);
  }
  return *this;
}

void SearcherLease::release() noexcept {
  if (queue_ && item_.searcher) queue_->push(std::move(item_));
  queue_.reset();
}

SearcherLease SearcherPool::acquire() {
  const std::size_t current = current_generation_.load(std::memory_order_acquire);
  for (;;) {
    PooledSearcher item = queue_->pop();
    if (item.generation >= current) return SearcherLease(std::move(item), queue_);
    // A stale searcher: dropped here, and with the last of its generation the
    // generation's segment readers.
  }
}

void SearcherPool::publish(std::vector<std::unique_ptr<const Searcher>> searchers) {
  const std::size_t generation = generation_counter_.fetch_add(1, std::memory_order_acq_rel) + 1;
  for (auto& searcher : searchers) queue_->push(PooledSearcher{generation, std::move(searcher)});
  std::size_t current = current_generation_.load(std::memory_order_acquire);
  while (current < generation &&
         !current_generation_.compare_exchange_weak(current, generation, std::memory_order_acq_rel)) {
  }
}

void SearcherPool::drop_stale(std::size_t count) {
  // Each acquire drops the stale items ahead of a current one and puts that one
  // back at the tail.
  for (std::size_t i = 0; i <= count; ++i) {
    [[maybe_unused]] SearcherLease lease = acquire();
  }
}

}  // namespace tessera::reader
