#include "src/kv_store/kv_store.h"

#include <fcntl.h>
#include <lmdb.h>

#include <filesystem>
#include <system_error>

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
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(KvStoreError::store(ec.value(), ec.message()));

  auto env = std::make_unique<Env>();
  if (int rc = mdb_env_create(&env->env); rc) {
    env->env = nullptr;
    return std::unexpected(lmdb_error(rc));
  }
  if (int rc = mdb_env_set_maxdbs(env->env, 4); rc) return std::unexpected(lmdb_error(rc));
  if (int rc = mdb_env_set_mapsize(env->env, kMapSize); rc) return std::unexpected(lmdb_error(rc));
  // MDB_NOTLS: read transactions are not bound to a thread, so any thread of a
  // pool may run any operation.
  if (int rc = mdb_env_open(env->env, folder.c_str(), MDB_NOTLS, 0644); rc) return std::unexpected(lmdb_error(rc));
  // LMDB opens its lock file close-on-exec but not its data file.
  mdb_filehandle_t fd;
  if (mdb_env_get_fd(env->env, &fd) == 0) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);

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
  MDB_val k = val(key);
  MDB_val v;
  int rc = mdb_get(t.txn, env_->dbi, &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<std::string>();
  if (rc) return std::unexpected(lmdb_error(rc));
  std::string value(static_cast<const char*>(v.mv_data), v.mv_size);
  if (!tessera::json::is_valid_utf8(value)) return std::unexpected(KvStoreError::from_utf8(value));
  return std::optional<std::string>(std::move(value));
}

KvResult<void> KvStore::set(std::string_view key, std::string_view value) {
  // LMDB refuses empty keys; report it as the store's error like any other.
  Txn t;
  if (int rc = mdb_txn_begin(env_->env, nullptr, 0, &t.txn); rc) {
    t.txn = nullptr;
    return std::unexpected(lmdb_error(rc));
  }
  MDB_val k = val(key);
  MDB_val v = val(value);
  if (int rc = mdb_put(t.txn, env_->dbi, &k, &v, 0); rc) return std::unexpected(lmdb_error(rc));
  if (int rc = t.commit(); rc) return std::unexpected(lmdb_error(rc));
  mdb_env_sync(env_->env, 1);  // ignored on failure: the insert stands
  return {};
}

KvResult<void> KvStore::clear() {
  Txn t;
  if (int rc = mdb_txn_begin(env_->env, nullptr, 0, &t.txn); rc) {
    t.txn = nullptr;
    return std::unexpected(lmdb_error(rc));
  }
  if (int rc = mdb_drop(t.txn, env_->dbi, 0); rc) return std::unexpected(lmdb_error(rc));
  if (int rc = t.commit(); rc) return std::unexpected(lmdb_error(rc));
  return {};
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

}  // namespace trovia::kv_store
