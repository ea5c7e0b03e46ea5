// INDEX_STORE: the process's one file index record, created on first use by
// open_index_with_lock_retry(index_path()) on the thread that touches it first;
// other threads arriving meanwhile wait. It is never replaced or released. A
// failed creation stops the program with its message.
#pragma once

#include <memory>
#include <mutex>

#include "src/idx_store/mod/index_store.h"

namespace trovia::idx_store {

class LazyIndexStore {
 public:
  // The record, created now if this is the first access. Creation prints
  // "正在初始化搜索索引，路径: " and the folder on standard output, once.
  IndexStore& get();
  IndexStore* operator->() { return &get(); }

 private:
  std::once_flag once_;
  std::unique_ptr<IndexStore> store_;
};

extern LazyIndexStore& INDEX_STORE;

}  // namespace trovia::idx_store
