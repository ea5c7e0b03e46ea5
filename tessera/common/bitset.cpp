/*
 * Implements a mutable bit set of 64-bit words and a read-only one that works straight on
 * serialised little-endian bytes. The mutable set keeps its count in step with each change, while
 * the read-only set counts its bits on request. A set passes from the first form to the second
 * through serialize_to, whose four-byte max_value header is stripped so that the view's data
 * starts at the first word. The iterator points at its read-only set, which must therefore outlive
 * it and stay in place.
 */
#include "tessera/common/bitset.h"

#include <bit>

#include <fmt/format.h>

#include "tessera/common/endian.h"
#include "tessera/core/poison_lock.h"

namespace tessera::common {

BitSet BitSet::with_max(std::uint32_t max_value) {
  BitSet set;
  set.max_value_ = max_value;
  set.words_.assign(num_words_for(max_value), 0);
  return set;
}

BitSet BitSet::with_max_full(std::uint32_t max_value) {
  BitSet set;
  set.max_value_ = max_value;
  set.words_.assign(num_words_for(max_value), ~0ULL);
  // For max_value 70 there are two words and rest is 6, so the last word becomes 0x3F. The test
  // for zero also matters for an empty set, where there is no last word to touch.
  if (const std::uint32_t rest = max_value % 64; rest != 0) set.words_.back() = (1ULL << rest) - 1;
  set.len_ = max_value;
  return set;
}

namespace {

// The counting loops run with the processor's population-count instruction where
// it has one (chosen once, at load time). ThreadSanitizer instruments the load-time
// chooser, which then runs before its runtime exists, so that build counts portably.
#if defined(__SANITIZE_THREAD__)
#define TESSERA_POPCNT_CLONES
#else
#define TESSERA_POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#endif

// Takes raw bytes rather than words because a serialised set may start at an address that is not
// aligned to 8; load_u64_le copes with that and with the byte order.
TESSERA_POPCNT_CLONES std::uint64_t count_ones(const std::uint8_t* bytes,
                                                                            std::size_t num_words) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < num_words; ++i) count += static_cast<std::uint64_t>(std::popcount(load_u64_le(bytes + 8 * i)));
  return count;
}

// ANDs into words in place and counts in the same pass, so the caller gets the new length without
// a second walk.
TESSERA_POPCNT_CLONES std::uint64_t and_words_counting(std::uint64_t* words,
                                                                                    const std::uint8_t* other,
                                                                                    std::size_t num_words) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < num_words; ++i) {
    words[i] &= load_u64_le(other + 8 * i);
    count += static_cast<std::uint64_t>(std::popcount(words[i]));
  }
  return count;
}

[[noreturn]] void out_of_range(std::uint32_t v, std::size_t words) {
  core::abort_with(fmt::format("bit set index {} outside a set of {} words", v, words));
}
}  // namespace

void BitSet::insert(std::uint32_t v) {
  const std::size_t w = v / 64;
  if (w >= words_.size()) out_of_range(v, words_.size());
  const std::uint64_t mask = 1ULL << (v % 64);
  // Testing the bit first keeps len_ exact when v is already in the set.
  if ((words_[w] & mask) == 0) {
    words_[w] |= mask;
    ++len_;
  }
}

void BitSet::remove(std::uint32_t v) {
  const std::size_t w = v / 64;
  if (w >= words_.size()) out_of_range(v, words_.size());
  const std::uint64_t mask = 1ULL << (v % 64);
  if (words_[w] & mask) {
    words_[w] &= ~mask;
    --len_;
  }
}

bool BitSet::contains(std::uint32_t v) const {
  // Unlike insert and remove, an index past the words is an ordinary "not in the set", and the
  // bound is tested before the word is read.
  const std::size_t w = v / 64;
  return w < words_.size() && ((words_[w] >> (v % 64)) & 1) != 0;
}

void BitSet::intersect_update(const ReadOnlyBitSet& other) {
  // Equal max_value alone is not enough: ReadOnlyBitSet::open accepts more words than max_value
  // needs, so the word counts can still differ.
  if (other.max_value() != max_value_ || other.num_words() != words_.size()) {
    core::abort_with("intersecting bit sets of different sizes");
  }
  len_ = and_words_counting(words_.data(), other.data().data(), words_.size());
}

std::uint64_t BitSet::word(std::uint32_t index) const {
  if (index >= words_.size()) out_of_range(index * 64, words_.size());
  return words_[index];
}

std::optional<std::uint32_t> BitSet::first_non_empty_word(std::uint32_t from) const {
  for (std::size_t i = from; i < words_.size(); ++i) {
    if (words_[i] != 0) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

void BitSet::serialize_to(std::vector<std::uint8_t>& out) const {
  // Appends after whatever out already holds. A set with max_value 70 adds 4 + 2 * 8 = 20 bytes.
  const std::size_t start = out.size();
  out.resize(start + serialized_len());
  std::uint8_t* p = out.data() + start;
  store_u32_le(p, max_value_);
  p += 4;
  for (const std::uint64_t w : words_) {
    store_u64_le(p, w);
    p += 8;
  }
}

IoResult<void> BitSet::serialize(Write& out) const {
  std::vector<std::uint8_t> bytes;
  serialize_to(bytes);
  TESSERA_TRY_VOID(out.write_all(std::span<const std::uint8_t>(bytes)));
  return out.flush();
}

// ---------------------------------------------------------------------------

IoResult<ReadOnlyBitSet> ReadOnlyBitSet::open(OwnedBytes bytes) {
  if (bytes.len() < 4) {
    return std::unexpected(
        IoError::invalid_data(fmt::format("bit set of {} bytes is too short for its max value", bytes.len())));
  }
  // The length check above guarantees the four bytes this reads; from here on, bytes covers just
  // the words.
  const std::uint32_t max_value = *bytes.read_u32();
  if (bytes.len() % 8 != 0) {
    return std::unexpected(
        IoError::invalid_data(fmt::format("bit set words of {} bytes are not whole u64 words", bytes.len())));
  }
  // Surplus words are accepted and stay part of the data, so num_words() may exceed
  // num_words_for(max_value).
  if (bytes.len() / 8 < num_words_for(max_value)) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("bit set of max value {} needs {} words, found {}", max_value, num_words_for(max_value),
                    bytes.len() / 8)));
  }
  return ReadOnlyBitSet(max_value, std::move(bytes));
}

ReadOnlyBitSet ReadOnlyBitSet::from(const BitSet& set) {
  std::vector<std::uint8_t> bytes;
  set.serialize_to(bytes);
  OwnedBytes owned(std::move(bytes));
  // Steps over the max_value header, leaving the same layout that open produces.
  owned.advance(4);
  return ReadOnlyBitSet(set.max_value(), std::move(owned));
}

std::uint64_t ReadOnlyBitSet::len() const {
  // Walks the data on every call, so callers in a loop should keep the result. Surplus bits at or
  // above max_value count here, though iteration leaves them out.
  return count_ones(data_.data(), data_.len() / 8);
}

std::uint64_t ReadOnlyBitSet::word(std::uint32_t index) const {
  if (index >= num_words()) out_of_range(index * 64, num_words());
  return load_u64_le(data_.data() + 8 * static_cast<std::size_t>(index));
}

ReadOnlyBitSet intersect_bitsets(const ReadOnlyBitSet& left, const ReadOnlyBitSet& right) {
  // Comparing byte lengths keeps the loop below within both buffers, as it takes its bound from
  // the left one.
  if (left.max_value() != right.max_value() || left.data().len() != right.data().len()) {
    core::abort_with("intersecting bit sets of different sizes");
  }
  const std::size_t n = left.data().len();
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    store_u64_le(out.data() + i, load_u64_le(left.data().data() + i) & load_u64_le(right.data().data() + i));
  }
  return ReadOnlyBitSet(left.max_value(), OwnedBytes(std::move(out)));
}

// ---------------------------------------------------------------------------

ReadOnlyBitSet::Iterator::Iterator(const ReadOnlyBitSet& set) : set_(&set) {}

// Moves to the next word with a bit to yield. word_index_ ends up one past the word in current_,
// which is why next() computes values from word_index_ - 1.
bool ReadOnlyBitSet::Iterator::load_next_word() {
  const std::uint32_t words = set_->num_words();
  while (word_index_ < words) {
    const std::uint32_t index = word_index_++;
    std::uint64_t w = set_->word(index);
    // Bits at or above max_value are never produced.
    const std::uint64_t first = static_cast<std::uint64_t>(index) * 64;
    // Only surplus words lie from here on. Setting word_index_ to the end makes later calls return
    // false at once.
    if (first >= set_->max_value()) {
      word_index_ = words;
      return false;
    }
    // With max_value 70, word 1 starts at 64 and has 6 valid bits, so the mask is 0x3F. A full
    // word skips the mask, since shifting by 64 is undefined.
    if (const std::uint64_t valid = set_->max_value() - first; valid < 64) w &= (1ULL << valid) - 1;
    if (w != 0) {
      current_ = w;
      return true;
    }
  }
  return false;
}

std::uint64_t ReadOnlyBitSet::Iterator::skip(std::uint64_t n) {
  std::uint64_t skipped = 0;
  while (skipped < n) {
    if (current_ == 0 && !load_next_word()) break;
    // Clears the lowest set bit: 0b1100 & 0b1011 leaves 0b1000.
    current_ &= current_ - 1;
    ++skipped;
  }
  // Less than n when the set ran out first.
  return skipped;
}

std::uint64_t ReadOnlyBitSet::Iterator::remaining_upper_bound() const {
  const std::uint64_t seen = static_cast<std::uint64_t>(word_index_) * 64;
  const std::uint64_t rest = seen < set_->max_value() ? set_->max_value() - seen : 0;
  // Exact for the loaded word, while later positions are assumed set: with max_value 200, one word
  // loaded and 3 bits left in it, the bound is 3 + 136 = 139.
  return static_cast<std::uint64_t>(std::popcount(current_)) + rest;
}

}  // namespace tessera::common
