#include "tessera/store/block_cache.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <tuple>
#include <span>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "tessera/common/vint.h"
#include "tessera/core/asymmetric_fence.h"
#include "tessera/core/check.h"
#include "tessera/store/store_writer.h"

namespace tessera::store {

namespace {

constexpr std::string_view kCachePoisoned = "doc store block cache lock poisoned";
constexpr std::uint64_t kNoKey = ~std::uint64_t{0};
// A whole block's worth of the cache's bytes: the size at which the writer
// closes a block.
constexpr std::size_t kBlockBytes = StoreWriter::kBlockSize;

// The lookups under way, process-wide.
//
// Each thread that looks blocks up owns one slot, on a cache line of its own,
// from its first lookup until it ends. The slot's sequence is odd while the
// thread is inside a lookup and only that thread writes it. A thread that has
// taken an entry out of a shard (so that no lookup starting now can find it)
// calls wait_for_lookups(): it reads every slot in use and, for each odd one,
// waits until that sequence moves on, after which no lookup can still hold the
// entry. A store-load fence stands between a lookup's start and its load of
// the entry, and between the entry's removal and the loads of the slots, so
// either the lookup sees the removal or the remover sees the lookup.
//
// Lookups run on every hit and removals only on a miss, so where the system
// allows it the fence is split (asymmetric_fence.h): the lookup's half costs
// nothing and the remover's is a system call. Otherwise (or where the cache
// is told to) both sides are sequentially consistent: the lookup's store of
// its odd sequence and its load of the entry (find()), the remover's exchange
// of the entry and its loads of in_use_ and the sequences. In their single
// order, a remover's load that misses the lookup's store comes before it, so
// the exchange comes before the lookup's load of the entry, which then reads
// the entry that replaced it.
//
// Caches of both kinds share the slots: a lookup fences as its cache does and
// a removal waits as its cache does, and a removal need only be ordered
// against lookups in its own cache (it waits for the others too, harmlessly).
class Lookups {
 public:
  static constexpr std::size_t kSlots = 256;
  static constexpr std::size_t kNoSlot = kSlots;

  // A free slot, or kNoSlot when all are taken.
  std::size_t claim() {
    for (std::size_t i = 0; i < kSlots; ++i) {
      bool expected = false;
      if (!slots_[i].claimed.compare_exchange_strong(expected, true)) continue;
      std::size_t used = in_use_.load();
      while (used < i + 1 && !in_use_.compare_exchange_weak(used, i + 1)) {
      }
      return i;
    }
    return kNoSlot;
  }
  void release(std::size_t slot) { slots_[slot].claimed.store(false); }

  std::atomic<std::uint64_t>& sequence(std::size_t slot) { return slots_[slot].sequence; }

  // `split`: whether the lookups to wait for took only the light half of the
  // fence.
  void wait_for_lookups(bool split) const {
    if (split) core::heavy_fence();
    const std::size_t used = in_use_.load();
    for (std::size_t i = 0; i < used; ++i) {
      const std::uint64_t seen = slots_[i].sequence.load();
      if ((seen & 1) == 0) continue;
      for (int spins = 0; slots_[i].sequence.load(std::memory_order_acquire) == seen; ++spins) {
        if (spins > 64) std::this_thread::yield();
      }
    }
  }

 private:
  struct alignas(64) Slot {
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<bool> claimed{false};
  };
  std::array<Slot, kSlots> slots_;
  std::atomic<std::size_t> in_use_{0};  // no slot at or above this was ever claimed
};

// Never freed: threads may still end after static objects are destroyed.
Lookups& lookups() {
  static Lookups* const all = new Lookups();
  return *all;
}

// The calling thread's slot, claimed at its first lookup.
struct ThreadSlot {
  ThreadSlot()
      : index(lookups().claim()),
        announced(index == Lookups::kNoSlot ? nullptr : &lookups().sequence(index)),
        sequence(announced ? announced->load(std::memory_order_relaxed) : 0) {}
  ~ThreadSlot() {
    if (index != Lookups::kNoSlot) lookups().release(index);
  }
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  const std::size_t index;
  std::atomic<std::uint64_t>* const announced;  // the slot's sequence
  std::uint64_t sequence;                       // its value outside a lookup
};

ThreadSlot& this_thread_slot() {
  thread_local ThreadSlot slot;
  return slot;
}

// One lookup, from construction to destruction; `split` as the cache's
// fences.
class LookupScope {
 public:
  LookupScope(ThreadSlot& slot, bool split) : slot_(slot) {
    if (split) [[likely]] {
      slot_.announced->store(slot_.sequence + 1, std::memory_order_relaxed);
      core::light_fence();
    } else {
      slot_.announced->store(slot_.sequence + 1);
    }
  }
  ~LookupScope() {
    slot_.sequence += 2;
    slot_.announced->store(slot_.sequence, std::memory_order_release);
  }
  LookupScope(const LookupScope&) = delete;
  LookupScope& operator=(const LookupScope&) = delete;

 private:
  ThreadSlot& slot_;
};

}  // namespace

Result<std::pair<std::size_t, std::size_t>> CachedBlock::next_record(std::span<const std::uint8_t> block,
                                                                     std::size_t pos) {
  std::span<const std::uint8_t> cursor = block.subspan(pos);
  const std::uint64_t len = TESSERA_TRY(common::vint_read(cursor));
  const std::size_t start = block.size() - cursor.size();
  if (len > cursor.size()) {
    return std::unexpected(TesseraError::data_corruption(
        fmt::format("doc store record of {} bytes runs past the end of its block ({} bytes left)", len,
                    cursor.size())));
  }
  return std::pair{start, start + static_cast<std::size_t>(len)};
}

CachedBlock CachedBlock::index(common::OwnedBytes bytes, bool complete, std::size_t expected) {
  CachedBlock block;
  block.complete = complete;
  const std::span<const std::uint8_t> all = bytes.as_span();
  if (all.size() <= std::numeric_limits<std::uint32_t>::max()) {
    // Every record takes a byte at least: no more room than that, whatever the
    // count expected says.
    block.records.reserve(std::min(expected, all.size()));
    std::size_t pos = 0;
    while (pos < all.size()) {
      // Most records are shorter than 128 bytes: a one-byte length.
      std::size_t start = pos + 1;
      std::size_t end = start + (all[pos] & 0x7F);
      const bool one_byte_length = (all[pos] & common::VINT_STOP_BIT) != 0;
      // A front ends inside its last record, most often: that needs no error.
      if (!complete && one_byte_length && end > all.size()) break;
      if (!one_byte_length || end > all.size()) {
        auto record = next_record(all, pos);
        if (!record) break;
        std::tie(start, end) = *record;
      }
      block.records.emplace_back(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
      pos = end;
    }
    // In a front, a record cut by its end only means the front ends there.
    if (complete) block.end_error = next_record(all, pos).error();
  }
  block.bytes = std::move(bytes);
  return block;
}

Result<common::OwnedBytes> CachedBlock::record(std::size_t i, std::shared_ptr<const void> owner) const {
  TESSERA_CHECK(answers(i), "a record asked of a block front that does not hold it");
  std::size_t start = 0;
  std::size_t end = 0;
  if (i < records.size()) {
    std::tie(start, end) = records[i];
  } else if (end_error) {
    return std::unexpected(*end_error);
  } else {
    std::size_t pos = 0;
    for (std::size_t r = 0; r < i; ++r) pos = TESSERA_TRY(next_record(bytes.as_span(), pos)).second;
    std::tie(start, end) = TESSERA_TRY(next_record(bytes.as_span(), pos));
  }
  return common::OwnedBytes(std::move(owner), bytes.as_span().subspan(start, end - start));
}

// Laid out for a hit: what a hit reads, and the handle of stripe 0, on the
// first cache line.
struct alignas(64) BlockCache::Entry {
  Entry(std::uint64_t key, std::shared_ptr<const CachedBlock> block)
      : key(key),
        records(block->records.data()),
        num_records(block->records.size()),
        bytes(block->bytes.data()),
        complete(block->complete),
        cost(static_cast<std::uint32_t>(complete ? kBlockBytes : std::min(block->bytes.size(), kBlockBytes))),
        block(std::move(block)) {}
  ~Entry() {
    for (Handle& handle : handles) {
      if (handle.state.load(std::memory_order_relaxed) == Handle::kReady) handle.get().~shared_ptr();
    }
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  // A handle on `block` with a reference count apart from the others',
  // made at the stripe's first hit and kept until the entry goes.
  struct Handle {
    static constexpr std::uint8_t kNone = 0;
    static constexpr std::uint8_t kMaking = 1;
    static constexpr std::uint8_t kReady = 2;

    const std::shared_ptr<const CachedBlock>& get() const {
      return *std::launder(reinterpret_cast<const std::shared_ptr<const CachedBlock>*>(storage));
    }

    mutable std::atomic<std::uint8_t> state{kNone};
    alignas(std::shared_ptr<const CachedBlock>) mutable unsigned char storage[sizeof(
        std::shared_ptr<const CachedBlock>)];
  };

  const std::uint64_t key;
  // Those of block->records and block->bytes.
  const std::pair<std::uint32_t, std::uint32_t>* const records;
  const std::size_t num_records;
  const std::uint8_t* const bytes;
  const bool complete;  // block->complete
  mutable std::atomic<bool> referenced{false};
  // What the block counts against its shard's bytes: a whole block one
  // block's worth (kBlockBytes), a front its length.
  const std::uint32_t cost;
  std::array<Handle, kStripes> handles;
  const std::shared_ptr<const CachedBlock> block;
};

struct BlockCache::Shard {
  // Slots: kSlotsPerBlock per block of the shard's share of the capacity.
  std::size_t slots = 0;
  // The shard's share of the capacity, in bytes (kBlockBytes a block).
  std::size_t budget = 0;
  // Slot i holds entries[i], whose key is keys[i]. An insertion stores the
  // entry first and its key after; a lookup checks the entry's own key.
  std::unique_ptr<std::atomic<std::uint64_t>[]> keys;
  std::unique_ptr<std::atomic<Entry*>[]> entries;
  // Linear probing from a key's home place to its slot number + 1 (0: an
  // empty place), over 2^index_bits places, at least twice the slots (a load
  // of at most one half). Changed only under the lock; a lookup that races
  // with a change may miss a block that is there, never find a wrong one (it
  // checks the slot's key and entry), and then reads the block as on any miss.
  std::size_t index_bits = 0;
  std::unique_ptr<std::atomic<std::uint16_t>[]> index;
  // What insertions change besides the slots; its lock serialises them.
  struct Clock {
    std::size_t hand = 0;
    std::size_t bytes = 0;     // the costs of the entries in the slots
    std::size_t occupied = 0;  // the slots that hold an entry
    // Entries taken out of their slots and not yet freed, up to kFreeBatch.
    std::vector<Entry*> retired;
  };
  core::PoisonLock<Clock> clock;

  std::size_t places() const { return std::size_t{1} << index_bits; }
  std::size_t home(std::uint64_t key) const { return (key * 0x9E3779B97F4A7C15ULL) >> (64 - index_bits); }
  std::size_t after(std::size_t place) const { return (place + 1) & (places() - 1); }

  // Under the lock: drops slot `slot` (holding `key`) from the index, moving
  // later places of its run back so that every key stays reachable from home.
  void unindex(std::uint64_t key, std::size_t slot) {
    std::size_t hole = home(key);
    while (index[hole].load(std::memory_order_relaxed) != slot + 1) hole = after(hole);
    for (std::size_t next = after(hole);; next = after(next)) {
      const std::uint16_t value = index[next].load(std::memory_order_relaxed);
      if (value == 0) break;
      const std::size_t want = home(keys[value - 1].load(std::memory_order_relaxed));
      // Entries whose home lies cyclically in (hole, next] stay where they are.
      const bool stays = hole <= next ? (hole < want && want <= next) : (hole < want || want <= next);
      if (stays) continue;
      index[hole].store(value, std::memory_order_release);
      hole = next;
    }
    index[hole].store(0, std::memory_order_release);
  }
  void add_to_index(std::uint64_t key, std::size_t slot) {
    std::size_t place = home(key);
    while (index[place].load(std::memory_order_relaxed) != 0) place = after(place);
    index[place].store(static_cast<std::uint16_t>(slot + 1), std::memory_order_release);
  }
  // Under the lock: empties slot `slot`, whose entry goes to `clock.retired`.
  void remove(Clock& clock, std::size_t slot) {
    Entry* leaving = entries[slot].load(std::memory_order_relaxed);
    unindex(leaving->key, slot);
    entries[slot].exchange(nullptr);
    keys[slot].store(kNoKey, std::memory_order_release);
    clock.bytes -= leaving->cost;
    --clock.occupied;
    clock.retired.push_back(leaving);
  }
};

BlockCache::BlockCache(std::size_t capacity, LookupFences fences)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      split_fences_(fences == LookupFences::kSplitWhereAvailable && core::asymmetric_fences()) {
  std::size_t shards = 1;
  while (shards * kShardBlocks < capacity_) shards *= 2;
  shard_bits_ = static_cast<std::size_t>(std::countr_zero(shards));
  shards_ = std::make_unique<Shard[]>(shards);
  for (std::size_t s = 0; s < shards; ++s) {
    Shard& shard = shards_[s];
    const std::size_t blocks = capacity_ / shards + (s < capacity_ % shards ? 1 : 0);
    shard.slots = blocks * kSlotsPerBlock;
    shard.budget = blocks * kBlockBytes;
    shard.keys = std::make_unique<std::atomic<std::uint64_t>[]>(shard.slots);
    shard.entries = std::make_unique<std::atomic<Entry*>[]>(shard.slots);
    while (shard.places() < 2 * shard.slots) ++shard.index_bits;
    shard.index = std::make_unique<std::atomic<std::uint16_t>[]>(shard.places());
    for (std::size_t i = 0; i < shard.places(); ++i) shard.index[i].store(0, std::memory_order_relaxed);
    for (std::size_t i = 0; i < shard.slots; ++i) {
      shard.keys[i].store(kNoKey, std::memory_order_relaxed);
      shard.entries[i].store(nullptr, std::memory_order_relaxed);
    }
  }
}

BlockCache::~BlockCache() {
  // No lookup can be under way: every reader of the cache has let go of it.
  const std::size_t shards = std::size_t{1} << shard_bits_;
  for (std::size_t s = 0; s < shards; ++s) {
    for (std::size_t i = 0; i < shards_[s].slots; ++i) delete shards_[s].entries[i].load(std::memory_order_relaxed);
    auto clock = shards_[s].clock.lock_or_abort(kCachePoisoned);
    for (Entry* entry : clock->retired) delete entry;
  }
}

BlockCache::Shard& BlockCache::shard_of(std::uint64_t key) const {
  if (shard_bits_ == 0) return shards_[0];
  // Bits of the hash below those that the shard's index takes.
  return shards_[((key * 0x9E3779B97F4A7C15ULL) >> 32) & ((std::size_t{1} << shard_bits_) - 1)];
}

const BlockCache::Entry* BlockCache::find(const Shard& shard, std::uint64_t key) {
  std::size_t place = shard.home(key);
  // Bounded: a lookup racing with changes might otherwise go round.
  for (std::size_t probes = 0; probes < shard.places(); ++probes, place = shard.after(place)) {
    const std::uint16_t value = shard.index[place].load(std::memory_order_acquire);
    if (value == 0) return nullptr;
    const std::size_t slot = value - 1u;
    if (shard.keys[slot].load(std::memory_order_acquire) != key) continue;
    // Sequentially consistent: ordered after the lookup's start where the
    // fences are not split (Lookups).
    const Entry* entry = shard.entries[slot].load();
    if (entry && entry->key == key) return entry;
  }
  return nullptr;
}

inline const std::shared_ptr<const CachedBlock>& BlockCache::hit(const Entry& entry, std::size_t stripe) {
  if (!entry.referenced.load(std::memory_order_relaxed)) entry.referenced.store(true, std::memory_order_relaxed);
  const Entry::Handle& handle = entry.handles[stripe % kStripes];
  if (handle.state.load(std::memory_order_acquire) == Entry::Handle::kReady) [[likely]] {
    return handle.get();
  }
  return first_hit(entry, stripe);
}

const std::shared_ptr<const CachedBlock>& BlockCache::first_hit(const Entry& entry, std::size_t stripe) {
  const Entry::Handle& handle = entry.handles[stripe % kStripes];
  std::uint8_t state = Entry::Handle::kNone;
  if (handle.state.compare_exchange_strong(state, Entry::Handle::kMaking, std::memory_order_acquire)) {
    // A control block of its own, on a cache line of its own.
    struct alignas(64) Pin {
      std::shared_ptr<const CachedBlock> block;
    };
    new (handle.storage) std::shared_ptr<const CachedBlock>(std::make_shared<Pin>(Pin{entry.block}), entry.block.get());
    handle.state.store(Entry::Handle::kReady, std::memory_order_release);
    return handle.get();
  }
  if (state == Entry::Handle::kReady) return handle.get();
  // Another thread of the stripe is making the handle.
  return entry.block;
}

std::shared_ptr<const CachedBlock> BlockCache::get(std::uint64_t key, std::size_t record) const {
  ThreadSlot& slot = this_thread_slot();
  if (slot.index == Lookups::kNoSlot) [[unlikely]] {
    return get_locked(key, record);
  }
  std::shared_ptr<const CachedBlock> found;
  {
    LookupScope scope(slot, split_fences_);
    const Entry* entry = find(shard_of(key), key);
    if (entry && (entry->complete || record < entry->num_records)) found = hit(*entry, slot.index);
  }
  if (found) count(slot.index, true);
  return found;
}

bool BlockCache::get_record(std::uint64_t key, std::size_t record, common::OwnedBytes& out) const {
  ThreadSlot& slot = this_thread_slot();
  if (slot.index == Lookups::kNoSlot) [[unlikely]] {
    return false;
  }
  {
    LookupScope scope(slot, split_fences_);
    const Entry* entry = find(shard_of(key), key);
    if (!entry || record >= entry->num_records) return false;
    const auto [start, end] = entry->records[record];
    out = common::OwnedBytes(std::shared_ptr<const void>(hit(*entry, slot.index)),
                             std::span<const std::uint8_t>(entry->bytes + start, end - start));
  }
  count(slot.index, true);
  return true;
}

std::shared_ptr<const CachedBlock> BlockCache::get_locked(std::uint64_t key, std::size_t record) const {
  Shard& shard = shard_of(key);
  auto clock = shard.clock.lock_or_abort(kCachePoisoned);
  const Entry* entry = find(shard, key);
  if (!entry || !(entry->complete || record < entry->num_records)) return nullptr;
  count(Lookups::kNoSlot, true);
  return hit(*entry, 0);
}

void BlockCache::count(std::size_t stripe, bool hit) const {
  if (stripe < kStripes) {
    // Only the thread holding this slot writes this stripe.
    std::atomic<std::size_t>& n = hit ? counters_[stripe].hits : counters_[stripe].misses;
    n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  } else {
    (hit ? counters_[kStripes].hits : counters_[kStripes].misses).fetch_add(1, std::memory_order_relaxed);
  }
}

void BlockCache::count_miss() const { count(this_thread_slot().index, false); }

void BlockCache::insert(std::uint64_t key, std::shared_ptr<const CachedBlock> block) {
  auto* fresh = new Entry(key, std::move(block));
  Shard& shard = shard_of(key);
  std::vector<Entry*> freed;
  {
    auto clock = shard.clock.lock_or_abort(kCachePoisoned);
    std::size_t slot = shard.slots;
    if (const Entry* present = find(shard, key)) {
      for (std::size_t i = 0; i < shard.slots; ++i) {
        if (shard.entries[i].load(std::memory_order_relaxed) == present) slot = i;
      }
      if (slot < shard.slots) shard.remove(*clock, slot);
    }
    // The clock, until the block fits in the bytes and a slot is free: it
    // passes over blocks used since the hand last saw them (at most twice
    // round, should readers keep setting the bits) and takes out the others.
    for (std::size_t step = 0;
         clock->bytes + fresh->cost > shard.budget || (slot == shard.slots && clock->occupied == shard.slots);
         ++step) {
      const std::size_t i = clock->hand;
      clock->hand = (i + 1) % shard.slots;
      const Entry* entry = shard.entries[i].load(std::memory_order_relaxed);
      if (!entry) continue;
      if (step < 2 * shard.slots && entry->referenced.load(std::memory_order_relaxed)) {
        entry->referenced.store(false, std::memory_order_relaxed);
        continue;
      }
      shard.remove(*clock, i);
      if (slot == shard.slots) slot = i;
    }
    for (std::size_t i = 0; slot == shard.slots; ++i) {
      if (!shard.entries[i].load(std::memory_order_relaxed)) slot = i;
    }
    shard.entries[slot].exchange(fresh);
    shard.keys[slot].store(key, std::memory_order_release);
    shard.add_to_index(key, slot);
    clock->bytes += fresh->cost;
    ++clock->occupied;
    if (clock->retired.size() >= kFreeBatch) freed.swap(clock->retired);
  }
  if (!freed.empty()) {
    lookups().wait_for_lookups(split_fences_);
    for (Entry* entry : freed) delete entry;
  }
}

CacheStats BlockCache::stats() const {
  CacheStats stats;
  for (const Counters& c : counters_) {
    stats.cache_hits += c.hits.load(std::memory_order_relaxed);
    stats.cache_misses += c.misses.load(std::memory_order_relaxed);
  }
  return stats;
}

}  // namespace tessera::store
