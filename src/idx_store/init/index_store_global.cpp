/*
 * Creates the store on first access and hands out the same pointer afterwards. get() goes through
 * try_get(), which looks at an atomic pointer first and takes the mutex only while no store has
 * been published.
 */
#include "src/idx_store/init/index_store_global.h"

#include <cstdio>

#include <fmt/format.h>

#include "src/idx_store/init/open_index.h"
#include "src/idx_store/mod/index_path.h"
#include "tessera/core/check.h"

namespace trovia::idx_store {

std::expected<IndexStore*, std::string> LazyIndexStore::try_get() {
  if (IndexStore* store = made_.load(std::memory_order_acquire)) return store;
  std::lock_guard lock(mutex_);
  // A thread that waited on the mutex finds the store made by the one before it.
  if (store_) return store_.get();
  const std::string path = index_path();
  fmt::print(stdout, "正在初始化搜索索引，路径: {}\n", path);
  std::fflush(stdout);
  auto opened = try_open_index_with_lock_retry(path);
  if (!opened) return std::unexpected(opened.error().message());
  store_ = std::move(*opened);
  // Published last: the release pairs with the acquire above.
  made_.store(store_.get(), std::memory_order_release);
  return store_.get();
}

IndexStore& LazyIndexStore::get() {
  auto store = try_get();
  if (!store) tessera::core::abort_with(store.error());
  return **store;
}

// Never destroyed: detached threads (the background commit, the crawl) may use it
// until the process ends.
LazyIndexStore& INDEX_STORE = *new LazyIndexStore();

}  // namespace trovia::idx_store
