#include "src/kv_store/kv_store.h"
#include "src/platform/private_files.h"

#include <lmdb.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "src/platform/file_io.h"
#include "src/utils/paths.h"
#include "tessera/json/utf8.h"

namespace trovia::kv_store {

namespace {

// Reserved address space, not disk: the file grows with the data. The store
// holds a handful of short keys, far below this.
constexpr std::size_t kMapSize = std::size_t{256} << 20;

KvStoreError lmdb_error(int rc) { return KvStoreError::store(rc, mdb_strerror(rc)); }

// Aborts a transaction that was not committed.
struct Txn {
  MDB_txn* txn = nullptr;
  ~Txn() {
    if (txn) mdb_txn_abort(txn);
  }
  int commit() {
    int rc = mdb_txn_commit(txn);
    txn = nullptr;  // a failed commit frees the transaction too
    return rc;
  }
};

MDB_val val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }

// LMDB refuses keys longer than its compile-time limit (511 bytes in the builds we
// use), and a drive's "walk:stat:" key grows with its mount-point path. Such a key
// is stored under a fixed-length digest of it, and the value is stored behind the
// full key ("<key length>:<key><value>") so a read checks that the digest named
// this key and no other: a digest collision reads as absent, never as another
// key's value. Keys within the limit are stored as they are, except those that
// begin with byte 1 as every digest key does: they go by digest too, so no caller's
// key can be spelled like the stored form of another.
constexpr std::size_t kMaxDirectKeyLen = 511;
constexpr std::string_view kDigestKeyPrefix = "\x01" "digest:";

std::uint64_t fnv1a64(std::string_view text, std::uint64_t basis) {
  std::uint64_t h = basis;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

bool stored_by_digest(std::string_view key) {
  return key.size() > kMaxDirectKeyLen || key.starts_with(kDigestKeyPrefix.front());
}

// The key LMDB holds for `key`.
std::string stored_key(std::string_view key) {
  if (!stored_by_digest(key)) return std::string(key);
  return fmt::format("{}{:016x}{:016x}", kDigestKeyPrefix, fnv1a64(key, 0xcbf29ce484222325ull),
                     fnv1a64(key, 0x84222325cbf29ce4ull));
}

// The value stored under a digest key, or none when it belongs to another key.
std::optional<std::string_view> value_behind_key(std::string_view stored, std::string_view key) {
  const std::string prefix = fmt::format("{}:", key.size());
  if (!stored.starts_with(prefix)) return std::nullopt;
  stored.remove_prefix(prefix.size());
  if (!stored.starts_with(key)) return std::nullopt;
  return stored.substr(key.size());
}

}  // namespace

struct KvStore::Env {
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  ~Env() {
    if (env) mdb_env_close(env);
  }
};

KvStore::KvStore(std::unique_ptr<Env> env, std::string folder) : env_(std::move(env)), folder_(std::move(folder)) {}
KvStore::~KvStore() = default;

KvResult<std::unique_ptr<KvStore>> KvStore::open(const std::string& folder) {
  if (auto made = platform::create_private_directories(folder); !made) {
    return std::unexpected(KvStoreError::store(made.error().value(), made.error().message()));
  }

  auto env = std::make_unique<Env>();
  if (int rc = mdb_env_create(&env->env); rc) {
    env->env = nullptr;
    return std::unexpected(lmdb_error(rc));
  }
  if (int rc = mdb_env_set_maxdbs(env->env, 4); rc) return std::unexpected(lmdb_error(rc));
  if (int rc = mdb_env_set_mapsize(env->env, kMapSize); rc) return std::unexpected(lmdb_error(rc));
  // MDB_NOTLS: read transactions are not bound to a thread, so any thread of a
  // pool may run any operation.
  if (int rc = mdb_env_open(env->env, folder.c_str(), MDB_NOTLS, platform::kPrivateFileMode); rc) return std::unexpected(lmdb_error(rc));
  // LMDB opens its lock file close-on-exec but not its data file.
  mdb_filehandle_t fd;
  if (mdb_env_get_fd(env->env, &fd) == 0) (void)platform::set_close_on_exec(fd);

  Txn t;
  if (int rc = mdb_txn_begin(env->env, nullptr, 0, &t.txn); rc) {
    t.txn = nullptr;
    return std::unexpected(lmdb_error(rc));
  }
  if (int rc = mdb_dbi_open(t.txn, std::string(kTreeName).c_str(), MDB_CREATE, &env->dbi); rc)
    return std::unexpected(lmdb_error(rc));
  if (int rc = t.commit(); rc) return std::unexpected(lmdb_error(rc));
  return std::unique_ptr<KvStore>(new KvStore(std::move(env), folder));
}

KvResult<std::optional<std::string>> KvStore::get(std::string_view key) const {
  Txn t;
  if (int rc = mdb_txn_begin(env_->env, nullptr, MDB_RDONLY, &t.txn); rc) {
    t.txn = nullptr;
    return std::unexpected(lmdb_error(rc));
  }
  const std::string stored = stored_key(key);
  MDB_val k = val(stored);
  MDB_val v;
  int rc = mdb_get(t.txn, env_->dbi, &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<std::string>();
  if (rc) return std::unexpected(lmdb_error(rc));
  std::string value(static_cast<const char*>(v.mv_data), v.mv_size);
  if (stored_by_digest(key)) {
    auto behind = value_behind_key(value, key);
    if (!behind) return std::optional<std::string>();
    value = std::string(*behind);
  }
  if (!tessera::json::is_valid_utf8(value)) return std::unexpected(KvStoreError::from_utf8(value));
  return std::optional<std::string>(std::move(value));
}

namespace {

// Stores one pair inside `txn`. LMDB refuses empty keys; that is reported as
// the store's error like any other.
int put(MDB_txn* txn, MDB_dbi dbi, std::string_view key, std::string_view value) {
  const std::string stored = stored_key(key);
  const std::string framed = stored_by_digest(key) ? fmt::format("{}:{}{}", key.size(), key, value) : std::string();
  MDB_val k = val(stored);
  MDB_val v = val(stored_by_digest(key) ? std::string_view(framed) : value);
  return mdb_put(txn, dbi, &k, &v, 0);
}

}  // namespace

// Runs `change` in one write transaction and commits it; `flush` syncs the
// environment afterwards (ignored on failure: the commit stands).
template <typename Change>
KvResult<void> KvStore::write(Change&& change, bool flush) {
  Txn t;
  if (int rc = mdb_txn_begin(env_->env, nullptr, 0, &t.txn); rc) {
    t.txn = nullptr;
    return std::unexpected(lmdb_error(rc));
  }
  if (int rc = change(t.txn); rc) return std::unexpected(lmdb_error(rc));
  if (int rc = t.commit(); rc) return std::unexpected(lmdb_error(rc));
  if (flush) mdb_env_sync(env_->env, 1);
  return {};
}

KvResult<void> KvStore::set(std::string_view key, std::string_view value) {
  return write([&](MDB_txn* txn) { return put(txn, env_->dbi, key, value); }, true);
}

KvResult<void> KvStore::remove(std::string_view key) {
  return write(
      [&](MDB_txn* txn) {
        const std::string stored = stored_key(key);
        MDB_val k = val(stored);
        int rc = mdb_del(txn, env_->dbi, &k, nullptr);
        return rc == MDB_NOTFOUND ? 0 : rc;
      },
      true);
}

KvResult<void> KvStore::clear() {
  return write([&](MDB_txn* txn) { return mdb_drop(txn, env_->dbi, 0); }, false);
}

KvResult<void> KvStore::replace_all(const std::vector<std::pair<std::string, std::string>>& entries) {
  return write(
      [&](MDB_txn* txn) {
        if (int rc = mdb_drop(txn, env_->dbi, 0); rc) return rc;
        for (const auto& [key, value] : entries)
          if (int rc = put(txn, env_->dbi, key, value); rc) return rc;
        return 0;
      },
      true);
}

KvResult<KvStore*> LazyKvStore::get() {
  if (KvStore* s = store_.load(std::memory_order_acquire)) return s;
  std::lock_guard lock(mutex_);
  if (KvStore* s = store_.load(std::memory_order_relaxed)) return s;
  if (folder_.empty()) folder_ = default_kv_store_folder();
  auto opened = KvStore::open(folder_);
  ++opens_;
  if (!opened) return std::unexpected(std::move(opened.error()));
  owned_ = std::move(*opened);
  store_.store(owned_.get(), std::memory_order_release);
  return owned_.get();
}

std::string default_kv_store_folder() { return utils::cache_dir() + "/conf"; }

LazyKvStore& KV_STORE = *new LazyKvStore();

KvResult<KvStore*> kv_store_open() { return KV_STORE.get(); }

KvResult<std::optional<std::string>> kv_store_get(std::string_view key) {
  auto s = KV_STORE.get();
  if (!s) return std::unexpected(std::move(s.error()));
  return (*s)->get(key);
}

KvResult<void> kv_store_set(std::string_view key, std::string_view value) {
  auto s = KV_STORE.get();
  if (!s) return std::unexpected(std::move(s.error()));
  return (*s)->set(key, value);
}

KvResult<void> kv_store_clear() {
  auto s = KV_STORE.get();
  if (!s) return std::unexpected(std::move(s.error()));
  return (*s)->clear();
}

KvResult<void> kv_store_remove(std::string_view key) {
  auto s = KV_STORE.get();
  if (!s) return std::unexpected(std::move(s.error()));
  return (*s)->remove(key);
}

KvResult<void> kv_store_replace_all(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto s = KV_STORE.get();
  if (!s) return std::unexpected(std::move(s.error()));
  return (*s)->replace_all(entries);
}

}  // namespace trovia::kv_store
