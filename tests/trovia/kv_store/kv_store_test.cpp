/*
 * Exercises a persistent string store through its public calls, against real folders under the
 * system's temporary directory. The durability cases write inside an inner block, let the store be
 * destroyed at its end, then open the same folder again, so what the second handle reads must have
 * come from disk. A read answers on two levels: the outer result says whether it worked, the inner
 * optional whether the key exists.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/kv_store/kv_store.h"
#include "tests/support/set_up.h"

namespace kv = trovia::kv_store;
namespace fs = std::filesystem;

namespace {

class KvStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the name is made here, not the folder, so the first open has to create root_ and both
    // levels below it.
    root_ = fs::temp_directory_path() / ("trovia-kv-" + std::to_string(std::random_device{}()));
    folder_ = (root_ / "troviacachedata" / "conf").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Hands over ownership of the opened store, or null when opening failed; the reopening cases end
  // a handle by letting this pointer go out of scope.
  std::unique_ptr<kv::KvStore> open() {
    auto s = kv::KvStore::open(folder_);
    ::tessera::testing::require_set_up(s);
    return s ? std::move(*s) : nullptr;
  }

  fs::path root_;
  std::string folder_;
};

TEST_F(KvStoreTest, FirstStartCreatesFolderAndIsEmpty) {
  // The umask belongs to the whole process, so it is put back before an assertion can leave the
  // test. Under 022 a plain mkdir would give 0755 and a plain file 0644, so the 0700 and 0600
  // expected below need the store to set narrower modes itself.
  const mode_t old_mask = ::umask(022);
  auto s = open();
  ::umask(old_mask);
  ASSERT_TRUE(s);
  EXPECT_TRUE(fs::is_directory(folder_));
  // Under a 022 umask, the folders it made and the store's files are the owner's alone.
  for (const fs::path& made : {root_, root_ / "troviacachedata", fs::path(folder_)}) {
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  }
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << entry.path();
  }
  auto v = s->get("version");
  ASSERT_TRUE(v);
  EXPECT_FALSE(*v);
}

TEST_F(KvStoreTest, ValuesSurviveReopenAndAreReplaced) {
  {
    auto s = open();
    ASSERT_TRUE(s->set("walk:stat:D:/", "1"));
    ASSERT_TRUE(s->set("version", "0.6.0"));
    ASSERT_TRUE(s->set("version", "0.6.1"));
  }
  auto s = open();
  EXPECT_EQ(s->get("walk:stat:D:/").value(), "1");
  EXPECT_EQ(s->get("version").value(), "0.6.1");
  // An absent key gives nullopt, while a key stored with an empty value gives an empty string; the
  // two must stay distinct.
  EXPECT_EQ(s->get("walk:stat:C:/").value(), std::nullopt);
  ASSERT_TRUE(s->set("empty", ""));
  EXPECT_EQ(s->get("empty").value(), "");
}

// A mount point's path can make a "walk:stat:" key longer than LMDB takes: such keys
// round-trip all the same, apart from each other and from short ones.
TEST_F(KvStoreTest, KeysBeyondTheStoresKeyLimitRoundTrip) {
  const std::string deep = "walk:stat:/mnt/" + std::string(2000 - 15, 'd');
  const std::string other = "walk:stat:/mnt/" + std::string(2000 - 15, 'e');
  // LMDB's default build takes keys of up to 511 bytes, so this one sits right at the edge.
  const std::string at_limit(511, 'k');
  {
    auto s = open();
    ASSERT_TRUE(s->set(deep, "1"));
    ASSERT_TRUE(s->set(at_limit, "edge"));
    ASSERT_TRUE(s->set(deep, "2"));
    // At 600 characters this is still too long, and it equals the start of deep: if long keys were
    // simply cut at 511, both would land on one entry and deep would read back as "prefix".
    ASSERT_TRUE(s->set(deep.substr(0, 600), "prefix"));
  }
  auto s = open();
  EXPECT_EQ(s->get(deep).value(), "2");
  EXPECT_EQ(s->get(at_limit).value(), "edge");
  EXPECT_EQ(s->get(deep.substr(0, 600)).value(), "prefix");
  EXPECT_EQ(s->get(other).value(), std::nullopt);
  ASSERT_TRUE(s->clear());
  EXPECT_EQ(s->get(deep).value(), std::nullopt);
}

// The stored form of a long key is "\x01digest:" and two FNV-1a 64 digests; a
// caller's short key may be spelled exactly so, and must still be a key of its own.
TEST_F(KvStoreTest, AShortKeySpelledLikeALongKeysStoredFormIsItsOwnKey) {
  const std::string deep = "walk:stat:/mnt/" + std::string(1000, 'd');
  // FNV-1a: xor in a byte, then multiply, wrapping at 64 bits. The second starting value used
  // below is the usual offset basis with its two halves swapped, which gives a second digest of
  // the same bytes.
  const auto fnv = [&](std::uint64_t h) {
    for (unsigned char c : deep) h = (h ^ c) * 0x100000001b3ull;
    return h;
  };
  // The literal is split because the hex escape would otherwise swallow the d of "digest". The
  // result is 1 + 7 + 32 = 40 bytes, well within the limit, so it counts as a short key.
  const std::string alias =
      fmt::format("\x01" "digest:{:016x}{:016x}", fnv(0xcbf29ce484222325ull), fnv(0x84222325cbf29ce4ull));
  {
    auto s = open();
    ASSERT_TRUE(s->set(deep, "long"));
    ASSERT_TRUE(s->set(alias, "short"));
    ASSERT_TRUE(s->set(std::string("\x01"), "one byte"));
  }
  auto s = open();
  EXPECT_EQ(s->get(deep).value(), "long");
  EXPECT_EQ(s->get(alias).value(), "short");
  EXPECT_EQ(s->get(std::string("\x01")).value(), "one byte");
}

TEST_F(KvStoreTest, ClearRemovesEveryKeyDurably) {
  {
    auto s = open();
    for (const char* k : {"version", "reindex", "walk:stat:C:/", "last_index_ts"}) ASSERT_TRUE(s->set(k, "x"));
    ASSERT_TRUE(s->clear());
    for (const char* k : {"version", "reindex", "walk:stat:C:/", "last_index_ts"})
      EXPECT_EQ(s->get(k).value(), std::nullopt) << k;
    ASSERT_TRUE(s->set("version", "0.6.1"));  // the store goes on working after a clear
  }
  auto s = open();
  EXPECT_EQ(s->get("version").value(), "0.6.1");
  EXPECT_EQ(s->get("reindex").value(), std::nullopt);
}

// replace_all leaves exactly its entries (long keys too); remove drops one key,
// and removing a key that is not there succeeds.
TEST_F(KvStoreTest, ReplaceAllAndRemoveAreDurable) {
  const std::string deep = "walk:stat:/mnt/" + std::string(1000, 'd');
  {
    auto s = open();
    for (const std::string& k : {std::string("last_index_ts"), std::string("walk:stat:C:/"), deep})
      ASSERT_TRUE(s->set(k, "x"));
    // Of the three keys set above only deep is listed again, so its "x" must become "kept" and the
    // other two must go.
    ASSERT_TRUE(s->replace_all({{"version", "0.6.1"}, {"reindex", "1"}, {deep, "kept"}}));
    ASSERT_TRUE(s->remove("reindex"));
    ASSERT_TRUE(s->remove("reindex"));
  }
  auto s = open();
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
      {"version", "0.6.1"}, {"reindex", std::nullopt}, {deep, "kept"}, {"last_index_ts", std::nullopt},
      {"walk:stat:C:/", std::nullopt}};
  for (const auto& [key, value] : expected) EXPECT_EQ(s->get(key).value(), value) << key.substr(0, 20);
}

TEST_F(KvStoreTest, ValueThatIsNotUtf8IsFromUtf8) {
  auto s = open();
  // Writing accepts these bytes; the check comes on reading. 0xFF cannot occur in UTF-8, so one
  // byte is valid (h, 104) and the bad sequence is one byte long.
  ASSERT_TRUE(s->set("bad", "h\xff"));
  auto v = s->get("bad");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind(), kv::KvStoreErrorKind::FromUtf8);
  EXPECT_EQ(v.error().debug(),
            "FromUtf8(FromUtf8Error { bytes: [104, 255], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } })");
  // E6 opens a three-byte sequence and 97 continues it, but the third byte is missing. A value
  // that ends too early has no error length, hence None.
  ASSERT_TRUE(s->set("cut", "a\xE6\x97"));
  EXPECT_EQ(s->get("cut").error().debug(),
            "FromUtf8(FromUtf8Error { bytes: [97, 230, 151], error: Utf8Error { valid_up_to: 1, error_len: None } })");
}

TEST_F(KvStoreTest, StoreErrorsAreReported) {
  auto s = open();
  auto r = s->set("", "v");  // the store refuses empty keys
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), kv::KvStoreErrorKind::Store);
  EXPECT_TRUE(r.error().debug().starts_with("Store(StoreError { code: ")) << r.error().debug();

  fs::create_directories(root_);
  std::string file = (root_ / "plain-file").string();
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
  auto bad = kv::KvStore::open(file);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), kv::KvStoreErrorKind::Store);
}

TEST(KvStoreError, DiagnosticForms) {
  EXPECT_EQ(kv::KvStoreError(kv::KvStoreErrorKind::InvalidConfiguration, "", "").debug(), "InvalidConfiguration");
  EXPECT_EQ(kv::KvStoreError(kv::KvStoreErrorKind::Poison, "", "").debug(), "Poison");
  EXPECT_EQ(kv::KvStoreError(kv::KvStoreErrorKind::Message, "\"m\"", "m").debug(), "Message(\"m\")");
  EXPECT_EQ(kv::KvStoreError::store(-30792, "MDB_MAP_FULL").debug(),
            "Store(StoreError { code: -30792, message: \"MDB_MAP_FULL\" })");
}

TEST_F(KvStoreTest, ConcurrentFirstUseOpensOnce) {
  kv::LazyKvStore lazy(folder_);
  std::vector<std::thread> threads;
  // Sized up front so that each thread writes its own slot and no lock is needed; the slots are
  // read only after the joins.
  std::vector<kv::KvStore*> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      auto s = lazy.get();
      ASSERT_TRUE(s);
      seen[i] = *s;
      ASSERT_TRUE((*s)->set("walk:stat:" + std::to_string(i), "1"));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(lazy.open_count(), 1);
  EXPECT_EQ(std::set<kv::KvStore*>(seen.begin(), seen.end()).size(), 1u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[0]->get("walk:stat:" + std::to_string(i)).value(), "1");
}

TEST_F(KvStoreTest, DescriptorsAreCloseOnExec) {
  auto s = open();
  int checked = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A descriptor may vanish while the folder is being listed, so an unreadable link is skipped,
    // as are those pointing outside the store.
    auto target = fs::read_symlink(e.path(), ec);
    if (ec || !target.string().starts_with(folder_)) continue;
    int fd = std::stoi(e.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << target.string();
    ++checked;
  }
  // Without this the test would pass even if no descriptor of the store had been found.
  EXPECT_GE(checked, 1);
}

}  // namespace
