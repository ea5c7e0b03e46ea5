// The state store: a persistent map from text keys to text values for the few
// facts the indexing remembers across restarts ("version", "reindex",
// "walk:stat:" + drive root, "walk:sync:" + drive root, "last_index_ts").
//
// It lives in the folder troviacachedata/conf of the application-data folder, an
// LMDB environment holding one named database, "aaa". Every acknowledged set is
// on disk: LMDB commits synchronously, and a set also flushes the environment.
// One handle serves every thread; each operation is one LMDB transaction. Keys of
// any length are accepted: those beyond LMDB's key limit are stored under a digest,
// which callers never see.
//
//   if (auto done = kv_store_get("walk:stat:D:/"); done && *done) skip_drive();
//   kv_store_set("walk:stat:D:/", "1");
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/kv_store/kv_store_error.h"

namespace trovia::kv_store {

template <typename T>
using KvResult = std::expected<T, KvStoreError>;

// Name of the one database the program uses inside the store.
inline constexpr std::string_view kTreeName = "aaa";

// An open store: the environment and its database "aaa".
class KvStore {
 public:
  // Opens (creating when missing) the store in `folder`.
  static KvResult<std::unique_ptr<KvStore>> open(const std::string& folder);
  ~KvStore();
  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;

  // The value of `key`; nullopt when absent; FromUtf8 when the stored bytes are
  // not UTF-8.
  KvResult<std::optional<std::string>> get(std::string_view key) const;
  // Inserts or replaces, then flushes the store to disk (a failed flush is
  // ignored: the commit itself was already synchronous).
  KvResult<void> set(std::string_view key, std::string_view value);
  // Removes `key` (nothing when absent), then flushes.
  KvResult<void> remove(std::string_view key);
  // Removes every key, all at once or not at all.
  KvResult<void> clear();
  // Removes every key and stores `entries` instead, all in one transaction (a
  // crash leaves either the old contents or the new), then flushes.
  KvResult<void> replace_all(const std::vector<std::pair<std::string, std::string>>& entries);

  const std::string& folder() const noexcept { return folder_; }

 private:
  struct Env;
  explicit KvStore(std::unique_ptr<Env> env, std::string folder);
  template <typename Change>
  KvResult<void> write(Change&& change, bool flush);
  std::unique_ptr<Env> env_;
  std::string folder_;
};

// A store opened at its first use, exactly once even when several threads ask
// at the same time. When opening fails, the error goes to the caller and a later
// use tries again.
class LazyKvStore {
 public:
  // The folder is default_kv_store_folder(), resolved at first use.
  LazyKvStore() = default;
  explicit LazyKvStore(std::string folder) : folder_(std::move(folder)) {}

  KvResult<KvStore*> get();
  // How many times a store was opened (for tests: at most once on success).
  int open_count() const noexcept { return opens_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<KvStore*> store_{nullptr};
  std::unique_ptr<KvStore> owned_;
  std::string folder_;
  std::atomic<int> opens_{0};
};

// app_data_dir() + "/troviacachedata/conf".
std::string default_kv_store_folder();

// The process-wide store, never closed: it outlives every thread that may use it.
extern LazyKvStore& KV_STORE;

KvResult<KvStore*> kv_store_open();
KvResult<std::optional<std::string>> kv_store_get(std::string_view key);
KvResult<void> kv_store_set(std::string_view key, std::string_view value);
KvResult<void> kv_store_clear();
KvResult<void> kv_store_remove(std::string_view key);
KvResult<void> kv_store_replace_all(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace trovia::kv_store
