// The document store's cache of decompressed blocks, shared by search threads.
//
// A hit writes nothing that another thread writes too, so hits scale with the
// threads that make them:
//
//   - The capacity is counted in blocks' worth of bytes: a whole block counts
//     as one block, a block's front (CachedBlock) as its length against the
//     writer's 16384-byte blocks, so that fronts read for a record or two take
//     no more room than they hold, and more of them stay.
//   - Readers take no lock. The blocks live in shards of at most 128 blocks'
//     worth (one shard for the default 100 blocks), with four slots per block
//     for fronts, found by the key's hash; readers probe a shard's index, and
//     only insertions take the shard's lock.
//   - Eviction is a clock: a hit sets the block's reference bit (only when it
//     is clear, so repeated hits write nothing); an insertion into a shard
//     without room for it moves the shard's hand over its slots, clearing set
//     bits and taking out the blocks whose bit was clear, until the new block
//     fits. A block used since the hand last passed survives one more round.
//   - The hit and miss counters are striped: each of the first 16 threads
//     counts on a cache line of its own, which only it writes (no atomic
//     read-modify-write), the others on one shared stripe; the totals are the
//     sums.
//   - What a hit returns keeps its block alive through a handle of the
//     thread's stripe, each stripe's handle with a reference count of its own:
//     threads that hit the same block do not count on the same line.
//   - A block taken out of a slot is freed only after every lookup that might
//     still be looking at it has ended: each thread announces its lookups on a
//     line of its own, and the evicting thread waits for those under way.
//     The announcement costs a hit no fence where the system lets the waiting
//     side fence for both (asymmetric_fence.h; LookupFences); that fence is a
//     system call, so a shard frees the blocks it evicts 8 at a time.
//
// Two threads missing the same block both decompress it; the later insertion
// replaces the earlier one and both return correct bytes. A cache of capacity
// c holds at most c whole blocks (and fronts of at most c blocks' bytes), and
// keeps at least 8 evicted ones per shard in memory until they are freed.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tessera/common/owned_bytes.h"
#include "tessera/core/error.h"
#include "tessera/core/poison_lock.h"

namespace tessera::store {

// A decompressed block with the place of each of its records, found once when
// the block enters the cache. A block read for one record may hold only the
// front of the raw block, up to a little past that record: decompression stops
// there, and a record beyond it is read again with the whole block.
struct CachedBlock {
  // Asks for every record of the block: only a whole block answers it.
  static constexpr std::size_t kWholeBlock = static_cast<std::size_t>(-1);

  // The raw block, or its front when not `complete`.
  common::OwnedBytes bytes;
  // [start, end) of the bytes of each record (after its VInt length), for the
  // records that decode from the start of the block (within `bytes`). Left
  // empty for a whole block too large for 32-bit offsets, whose records are
  // stepped through when asked for.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> records;
  // Of a whole block: why the record after the last of `records` does not
  // decode, a damaged record or the end of the block.
  std::optional<TesseraError> end_error;
  // Whether `bytes` is the whole raw block.
  bool complete = true;

  // Reads the records of `bytes`: the whole raw block when `complete`, else a
  // front of it, whose records end with the last one that lies wholly inside.
  // `expected`: how many records the block is thought to hold (room is made
  // for them at once).
  static CachedBlock index(common::OwnedBytes bytes, bool complete = true, std::size_t expected = 0);

  // Steps over one record (VInt length and bytes) at `pos` of `block`; the
  // range of the record's bytes, or the error that stops the step.
  static Result<std::pair<std::size_t, std::size_t>> next_record(std::span<const std::uint8_t> block,
                                                                 std::size_t pos);

  // Whether record `i` (kWholeBlock: every record) is found or refused from
  // this block alone.
  bool answers(std::size_t i) const { return complete || i < records.size(); }
  // The bytes of record `i` as a view kept alive by `owner`, or the error of
  // stepping through the block to it. Requires answers(i).
  Result<common::OwnedBytes> record(std::size_t i, std::shared_ptr<const void> owner) const;
};

// How a lookup's start is ordered against an eviction's wait for the lookups
// under way (asymmetric_fence.h).
enum class LookupFences : std::uint8_t {
  // The split fence where the system has its rare half, a full fence on every
  // lookup where it does not.
  kSplitWhereAvailable,
  // A full fence on every lookup, as where the system has no split fence.
  kFull,
};

struct CacheStats {
  std::size_t cache_hits = 0;
  std::size_t cache_misses = 0;
};

class BlockCache {
 public:
  // `capacity`: in blocks' worth of bytes, at least 1 (0 is taken as 1).
  explicit BlockCache(std::size_t capacity, LookupFences fences = LookupFences::kSplitWhereAvailable);
  ~BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // The block under `key` when it answers record `record` (CachedBlock::
  // answers; kWholeBlock: a whole block), counted as a hit, or null (not
  // counted: see count_miss). The handle's reference count is the calling
  // thread's stripe's, not the block's own.
  std::shared_ptr<const CachedBlock> get(std::uint64_t key, std::size_t record = CachedBlock::kWholeBlock) const;
  // Record `record` of the block under `key` into `out`, counted as a hit,
  // when the block is cached and the record is one of those it found on
  // entering the cache (CachedBlock::records); otherwise false, counting
  // nothing and leaving `out` alone: get() answers then. The view is kept
  // alive as get()'s handle keeps the block.
  bool get_record(std::uint64_t key, std::size_t record, common::OwnedBytes& out) const;
  // Inserts `block` under `key`, replacing a block already there.
  void insert(std::uint64_t key, std::shared_ptr<const CachedBlock> block);
  void count_miss() const;

  CacheStats stats() const;
  std::size_t capacity() const { return capacity_; }

 private:
  static constexpr std::size_t kStripes = 16;
  // The blocks' worth of bytes of one shard at most.
  static constexpr std::size_t kShardBlocks = 128;
  // Slots of a shard per block's worth of its bytes: room for fronts, which
  // count their length only.
  static constexpr std::size_t kSlotsPerBlock = 4;
  // Blocks taken out of a shard are freed this many at a time, after one
  // wait for the lookups under way.
  static constexpr std::size_t kFreeBatch = 8;

  struct Entry;
  struct Shard;
  struct alignas(64) Counters {
    std::atomic<std::size_t> hits{0};
    std::atomic<std::size_t> misses{0};
  };

  Shard& shard_of(std::uint64_t key) const;
  // The entry under `key` in its shard; the caller keeps it from being freed.
  static const Entry* find(const Shard& shard, std::uint64_t key);
  // What a hit returns: a handle on the entry's block for `stripe`; the
  // entry is marked as used.
  static const std::shared_ptr<const CachedBlock>& hit(const Entry& entry, std::size_t stripe);
  // hit() when the stripe's handle is not made yet.
  [[gnu::noinline]] static const std::shared_ptr<const CachedBlock>& first_hit(const Entry& entry,
                                                                              std::size_t stripe);
  std::shared_ptr<const CachedBlock> get_locked(std::uint64_t key, std::size_t record) const;
  // Counts one on the calling thread's stripe.
  void count(std::size_t stripe, bool hit) const;

  std::size_t capacity_;
  // Whether lookups take the light half of the split fence and evictions the
  // heavy one; otherwise both sides fence fully.
  const bool split_fences_;
  std::size_t shard_bits_;
  std::unique_ptr<Shard[]> shards_;
  // One stripe per thread slot below kStripes, then the shared one.
  mutable std::array<Counters, kStripes + 1> counters_;
};

}  // namespace tessera::store
