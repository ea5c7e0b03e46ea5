// INDEX_STORE: the process's one file index record, created on first use by
// try_open_index_with_lock_retry(index_path()) on the thread that touches it
// first; other threads arriving meanwhile wait. Once made it is never replaced or
// released. A failed creation stops the program with its message in get(), and
// is the error of try_get() (the next access tries again).
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "src/idx_store/mod/index_store.h"

namespace trovia::idx_store {

class LazyIndexStore {
 public:
  // The record, created now if this is the first access. Each attempt to create
  // it prints "正在初始化搜索索引，路径: " and the folder on standard output.
  IndexStore& get();
  IndexStore* operator->() { return &get(); }
  // The record, or why it could not be created now (another process holds the
  // index's writer lock, for one).
  std::expected<IndexStore*, std::string> try_get();

 private:
  std::mutex mutex_;
  std::atomic<IndexStore*> made_{nullptr};  // set once, under mutex_
  std::unique_ptr<IndexStore> store_;
};

extern LazyIndexStore& INDEX_STORE;

}  // namespace trovia::idx_store
