// TermHashMap: the in-memory term table of a segment being built, and the
// IndexingContext that bundles it with the postings arena.
//
// Key arena record, one per term (never moved, never removed):
//
//   | unordered term id u32 LE | key length u16 LE | key bytes (the whole Term) | recorder value |
//
// Table: 2^k buckets of 8 bytes, eight to a cache line
//
//   | key Addr u32 (FFFFFFFF: empty) | hash u32 |
//
// Open addressing with linear probing from hash + 1; the table doubles before
// a lookup whenever buckets < 2 × terms. `occupied` lists the filled buckets in
// insertion order, which is also the order of iteration and of term ids.
// Keys hash with 32-bit MurmurHash2 (seed C13F64AF); the stored hash is
// compared before any key byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

#include "tessera/common/endian.h"
#include "tessera/postings/memory_arena.h"

namespace tessera::postings {

// A term's insertion number in its table: 0, 1, 2, ...
using TermInsertionId = std::uint64_t;

inline constexpr std::size_t MAX_KEY_LEN = 0xFFFF;
inline constexpr std::uint32_t TERM_HASH_SEED = 0xC13F64AF;

// 32-bit MurmurHash2 of `key`, 4-byte groups read little-endian. Inline: the
// token loop hashes every token's key, mostly a few bytes long. A key of 4
// to 15 bytes has one to three groups, mixed in without branches rather than
// by a loop whose exit keys of varying lengths would mispredict; longer keys
// loop. From 4 bytes on, the 1 to 3 bytes after the
// last group are read in one load with the bytes before them and mixed in
// without a branch on their number.
inline std::uint32_t murmurhash2(std::span<const std::uint8_t> key, std::uint32_t seed = TERM_HASH_SEED) noexcept {
  constexpr std::uint32_t m = 0x5bd1e995;
  const std::size_t len = key.size();
  const std::uint8_t* data = key.data();
  std::uint32_t h = seed ^ static_cast<std::uint32_t>(len);
  const auto mix = [&](std::uint32_t into, std::size_t at) {
    std::uint32_t k = common::load_u32_le(data + at);
    k *= m;
    k ^= k >> 24;
    k *= m;
    return (into * m) ^ k;
  };
  if (len >= 4 && len < 16) {
    // The second and third groups are mixed in under masks (all ones when
    // the key has them); a group the key lacks reads the first one again.
    const std::uint32_t second = 0u - static_cast<std::uint32_t>(len >= 8);
    const std::uint32_t third = 0u - static_cast<std::uint32_t>(len >= 12);
    h = mix(h, 0);
    h ^= (mix(h, 4 & second) ^ h) & second;
    h ^= (mix(h, 8 & third) ^ h) & third;
  } else {
    for (std::size_t i = 0; i + 4 <= len; i += 4) h = mix(h, i);
  }
  const std::size_t rest = len % 4;
  if (len >= 4) {
    const std::uint64_t last4 = common::load_u32_le(data + len - 4);
    const auto tail = static_cast<std::uint32_t>(last4 >> (32 - 8 * rest));  // 0 when rest is 0
    const std::uint32_t multiplier = 1 + (m - 1) * static_cast<std::uint32_t>(rest != 0);  // h stays when rest is 0
    h = (h ^ tail) * multiplier;
  } else if (rest != 0) {
    std::uint32_t tail = data[0];
    if (rest >= 2) tail |= static_cast<std::uint32_t>(data[1]) << 8;
    if (rest == 3) tail |= static_cast<std::uint32_t>(data[2]) << 16;
    h = (h ^ tail) * m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

struct TermHashMapEntry {
  std::span<const std::uint8_t> key;
  Addr value_addr;  // the recorder value, in the key arena
  TermInsertionId id;
};

class TermHashMap {
 public:
  // 2^floor(log2(table_size)) buckets; table_size 0 stops the program.
  explicit TermHashMap(std::size_t table_size);

  // Finds or inserts `key` and lets `update(V& value)` change its value: the
  // stored one, changed where it lies in the key arena, or a value-initialised
  // V for a new term, stored once the update succeeds. The update returns
  // ArenaResult<void>; one that fails must leave the value as it was, and then
  // nothing changes. V is trivially copyable and has no alignment (a packed
  // struct), as values lie right after keys of any length. A key longer than
  // 65535 bytes is refused with KeyTooLong.
  template <typename V, typename Update>
  ArenaResult<TermInsertionId> mutate_or_create(std::span<const std::uint8_t> key, Update&& update) {
    return mutate_or_create<V>(key, murmurhash2(key), update);
  }
  // The same with the key's hash (murmurhash2(key)) computed by the caller.
  template <typename V, typename Update>
  ArenaResult<TermInsertionId> mutate_or_create(std::span<const std::uint8_t> key, std::uint32_t hash, Update&& update);

  // Hints for a lookup of a key with `hash` coming soon, so that its memory is
  // in cache by then: the first bucket it probes, then (once that bucket is in
  // cache) the key record it holds, its first two cache lines: a record of a
  // short key and its value is some 50 bytes long, which most often straddle
  // two lines, the value in the second. Nothing observable changes, also when
  // the table grows in between. Always inlined: a call that only prefetches
  // looks pure to the compiler, which then drops it.
  [[gnu::always_inline]] void prefetch_bucket(std::uint32_t hash) const noexcept {
    __builtin_prefetch(&first_bucket(hash));
  }
  [[gnu::always_inline]] void prefetch_key(std::uint32_t hash) const noexcept {
    const Bucket& b = first_bucket(hash);
    if (b.key_addr != NULL_ADDR && b.hash == hash) {
      const std::uint8_t* record = key_arena_.ptr(b.key_addr);
      __builtin_prefetch(record);
      __builtin_prefetch(record + 64);
    }
  }
  std::size_t len() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  std::size_t num_buckets() const noexcept { return table_.size(); }
  // The bytes the table holds: its buckets, the list of filled buckets and the
  // key records (the bytes handed out in the key arena, not its pages: a
  // writer at the smallest budget could not hold even the first chunk of
  // them); and, once the table is three eighths full (half the way
  // from a doubling to the next), what that doubling will hold besides them
  // while it copies: the new buckets and the new list.
  std::size_t mem_usage() const noexcept {
    const std::size_t held =
        table_.size() * sizeof(Bucket) + occupied_.capacity() * sizeof(std::uint32_t) + key_arena_.allocated_bytes();
    return 8 * len_ >= 3 * table_.size() ? held + growth_bytes() : held;
  }

  // The entry of the i-th inserted term (i < len()).
  TermHashMapEntry entry(std::size_t i) const noexcept { return entry_of_record(record_addr(i)); }
  // Hints for a call of record_addr(i) coming soon: its bucket, which lies at
  // a random place, is brought into cache.
  [[gnu::always_inline]] void prefetch_record_addr(std::size_t i) const noexcept {
    __builtin_prefetch(&table_[occupied_[i]]);
  }
  // Where the i-th inserted term's record lies in the key arena, and the entry of
  // the term whose record lies at `record`: a term named by one address.
  Addr record_addr(std::size_t i) const noexcept { return table_[occupied_[i]].key_addr; }
  TermHashMapEntry entry_of_record(Addr record) const noexcept {
    const auto key_len = key_arena_.read<std::uint16_t>(record + ID_LEN);
    return {{key_arena_.ptr(record + KEY_HEADER_LEN), key_len}, static_cast<Addr>(record + KEY_HEADER_LEN + key_len),
            key_arena_.read<std::uint32_t>(record)};
  }
  // The key of the term whose record lies at `record`.
  std::span<const std::uint8_t> key_of_record(Addr record) const noexcept {
    return {key_arena_.ptr(record + KEY_HEADER_LEN), key_arena_.read<std::uint16_t>(record + ID_LEN)};
  }

  // Entries in insertion (first-seen) order.
  class Iterator {
   public:
    Iterator(const TermHashMap* map, std::size_t i) : map_(map), i_(i) {}
    TermHashMapEntry operator*() const { return map_->entry(i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    const TermHashMap* map_;
    std::size_t i_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, len_}; }

  // Reads or writes a recorder value stored at `addr` (from an entry).
  template <typename V>
  V read_value(Addr addr) const noexcept {
    return key_arena_.read<V>(addr);
  }

  const MemoryArena& key_arena() const noexcept { return key_arena_; }

 private:
  struct Bucket {
    Addr key_addr = NULL_ADDR;
    std::uint32_t hash = 0;
  };
  static_assert(sizeof(Bucket) == 8);
  // The record's term id, then its key length.
  static constexpr std::size_t ID_LEN = 4;
  static constexpr std::size_t KEY_HEADER_LEN = ID_LEN + 2;

  // Every lookup reads a bucket at a random place: a table of megabytes gets
  // its own mapping, backed by huge pages where the system has them, so that
  // these reads rarely miss the address-translation cache. Smaller ones come
  // from the heap.
  struct BucketAllocator {
    using value_type = Bucket;
    template <typename U>
    struct rebind {
      using other = BucketAllocator;
    };
    BucketAllocator() = default;
    Bucket* allocate(std::size_t n);
    void deallocate(Bucket* p, std::size_t n) noexcept;
    friend bool operator==(const BucketAllocator&, const BucketAllocator&) = default;
  };

  // The filled-bucket list is reserved for half the table at once (a megabyte
  // for the table of a usual budget, made anew for every segment): from
  // 256 KiB on it comes from the page pool as well, so that a segment's
  // list is the block of the one before rather than a fresh one from the heap.
  struct OccupiedAllocator {
    using value_type = std::uint32_t;
    template <typename U>
    struct rebind {
      using other = OccupiedAllocator;
    };
    OccupiedAllocator() = default;
    std::uint32_t* allocate(std::size_t n);
    void deallocate(std::uint32_t* p, std::size_t n) noexcept;
    friend bool operator==(const OccupiedAllocator&, const OccupiedAllocator&) = default;
  };

  void resize();
  // The buckets and the filled-bucket list of the table after the next doubling.
  std::size_t growth_bytes() const noexcept {
    return 2 * table_.size() * sizeof(Bucket) + (table_.size() + 1) * sizeof(std::uint32_t);
  }
  const Bucket& first_bucket(std::uint32_t hash) const noexcept {
    return table_[(static_cast<std::size_t>(hash) + 1) & mask_];
  }

  MemoryArena key_arena_;
  std::vector<Bucket, BucketAllocator> table_;
  std::size_t mask_ = 0;
  std::vector<std::uint32_t, OccupiedAllocator> occupied_;
  std::size_t len_ = 0;
};

// The terms in first-seen order.
inline const TermHashMap& iter_term_hashmap_entries(const TermHashMap& map) { return map; }

// One per segment being built: the term table (with its key arena) and the
// arena of every recorder's list.
struct IndexingContext {
  TermHashMap term_index;
  MemoryArena arena;

  explicit IndexingContext(std::size_t table_size) : term_index(table_size) {}

  // What the segment writer counts against its memory budget: the term table
  // (with its key records and its next doubling) and the postings arena's pages.
  std::size_t mem_usage() const noexcept { return term_index.mem_usage() + arena.mem_usage(); }
};

inline IndexingContext new_term_hashmap(std::size_t table_size) { return IndexingContext(table_size); }

// ---------------------------------------------------------------------------

// Whether the n bytes at a and b are the same. Terms are mostly a few bytes
// long: they are compared a word at a time, the last word overlapping the one
// before, without a call. From 4 to 16 bytes, four 4-byte words that overlap
// as far as they must cover them all (their starts spread evenly from 0 to
// n - 4, no two more than 4 apart), compared at once without a branch on the
// length, which varies from key to key.
inline bool bytes_equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) noexcept {
  using common::load_u32_le;
  using common::load_u64_le;
  if (n >= 4 && n <= 16) {
    const std::size_t last = n - 4, third = (last + 2) / 3, two_thirds = last - third;
    const std::uint32_t differ = (load_u32_le(a) ^ load_u32_le(b)) | (load_u32_le(a + third) ^ load_u32_le(b + third)) |
                                 (load_u32_le(a + two_thirds) ^ load_u32_le(b + two_thirds)) |
                                 (load_u32_le(a + last) ^ load_u32_le(b + last));
    return differ == 0;
  }
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (load_u64_le(a + i) != load_u64_le(b + i)) return false;
    return load_u64_le(a + n - 8) == load_u64_le(b + n - 8);
  }
  if (n >= 4) return load_u32_le(a) == load_u32_le(b) && load_u32_le(a + n - 4) == load_u32_le(b + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

template <typename V, typename Update>
[[gnu::always_inline]] inline ArenaResult<TermInsertionId> TermHashMap::mutate_or_create(
    std::span<const std::uint8_t> key, std::uint32_t hash, Update&& update) {
  static_assert(std::is_trivially_copyable_v<V> && alignof(V) == 1);
  if (key.size() > MAX_KEY_LEN) return std::unexpected(ArenaError::KeyTooLong);
  if (table_.size() < 2 * len_) resize();
  std::size_t bucket = hash;
  for (;;) {
    bucket = (bucket + 1) & mask_;
    Bucket& b = table_[bucket];
    if (b.key_addr == NULL_ADDR) {
      V value{};
      if (ArenaResult<void> r = update(value); !r) return std::unexpected(r.error());
      const auto record = key_arena_.allocate(KEY_HEADER_LEN + key.size() + sizeof(V));
      if (!record) return std::unexpected(record.error());
      std::uint8_t* p = key_arena_.ptr(*record);
      const auto id = static_cast<std::uint32_t>(len_);
      const auto key_len = static_cast<std::uint16_t>(key.size());
      std::memcpy(p, &id, ID_LEN);
      std::memcpy(p + ID_LEN, &key_len, 2);
      if (!key.empty()) std::memcpy(p + KEY_HEADER_LEN, key.data(), key.size());
      std::memcpy(p + KEY_HEADER_LEN + key.size(), &value, sizeof(V));
      occupied_.push_back(static_cast<std::uint32_t>(bucket));
      b = Bucket{*record, hash};
      return len_++;
    }
    if (b.hash == hash) {
      std::uint8_t* p = key_arena_.ptr(b.key_addr);
      std::uint16_t stored_len;
      std::memcpy(&stored_len, p + ID_LEN, 2);
      if (stored_len == key.size() && bytes_equal(p + KEY_HEADER_LEN, key.data(), key.size())) {
        // The value was copied in as a V when the term was inserted.
        V& stored = *std::launder(reinterpret_cast<V*>(p + KEY_HEADER_LEN + stored_len));
        if (ArenaResult<void> r = update(stored); !r) return std::unexpected(r.error());
        std::uint32_t id;
        std::memcpy(&id, p, ID_LEN);
        return id;
      }
    }
  }
}

}  // namespace tessera::postings
