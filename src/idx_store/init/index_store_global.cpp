#include "src/idx_store/init/index_store_global.h"

#include <cstdio>

#include <fmt/format.h>

#include "src/idx_store/init/open_index.h"
#include "src/idx_store/mod/index_path.h"

namespace trovia::idx_store {

IndexStore& LazyIndexStore::get() {
  std::call_once(once_, [this] {
    const std::string path = index_path();
    fmt::print(stdout, "正在初始化搜索索引，路径: {}\n", path);
    std::fflush(stdout);
    store_ = open_index_with_lock_retry(path);
  });
  return *store_;
}

// Never destroyed: detached threads (the background commit, the crawl) may use it
// until the process ends.
LazyIndexStore& INDEX_STORE = *new LazyIndexStore();

}  // namespace trovia::idx_store
