// Fixed-size sets of document numbers.
//
// `BitSet` is the mutable in-memory form: bit v is bit (v mod 64) of word v / 64,
// with ceil(max_value / 64) words and an exact count of set bits.
// `ReadOnlyBitSet` is a view on the serialised form, which is the body of a
// segment's delete file (drawn in alive_bitset.h): max_value, then the words
// little-endian, so bit v is bit (v mod 8) of word byte v / 8. The engine
// writes bits at or above max_value as zero; iteration never yields them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tessera/common/owned_bytes.h"
#include "tessera/common/write.h"
#include "tessera/core/error.h"

namespace tessera::common {

class ReadOnlyBitSet;

// Computed in 64 bits: max_value + 63 overflows 32.
inline constexpr std::uint32_t num_words_for(std::uint32_t max_value) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(max_value) + 63) / 64);
}

class BitSet {
 public:
  // All clear.
  static BitSet with_max(std::uint32_t max_value);
  // Bits 0 to max_value - 1 set, the rest of the last word clear.
  static BitSet with_max_full(std::uint32_t max_value);

  // Set or clear bit v (v < 64 * words; a breach stops the program); the count
  // changes only when the bit does.
  void insert(std::uint32_t v);
  void remove(std::uint32_t v);
  bool contains(std::uint32_t v) const;
  std::uint64_t len() const { return len_; }
  std::uint32_t max_value() const { return max_value_; }

  // Word-wise AND with a set of the same max_value (a broken invariant
  // otherwise); the count is recomputed.
  void intersect_update(const ReadOnlyBitSet& other);

  std::uint32_t num_words() const { return static_cast<std::uint32_t>(words_.size()); }
  // The word at an index (< num_words()).
  std::uint64_t word(std::uint32_t index) const;
  // The smallest index >= from whose word is not zero, or none (also when from
  // is at or beyond the last word).
  std::optional<std::uint32_t> first_non_empty_word(std::uint32_t from) const;
  const std::vector<std::uint64_t>& words() const { return words_; }

  // Writes the serialised form, then flushes the writer.
  IoResult<void> serialize(Write& out) const;
  void serialize_to(std::vector<std::uint8_t>& out) const;
  // Number of bytes serialize writes.
  std::size_t serialized_len() const { return 4 + 8 * words_.size(); }

 private:
  std::vector<std::uint64_t> words_;
  std::uint64_t len_ = 0;
  std::uint32_t max_value_ = 0;
};

inline BitSet bitset_with_max(std::uint32_t max_value) { return BitSet::with_max(max_value); }
inline BitSet bitset_with_max_full(std::uint32_t max_value) { return BitSet::with_max_full(max_value); }

class ReadOnlyBitSet {
 public:
  // Ascending set bits below max_value.
  class Iterator {
   public:
    std::optional<std::uint32_t> next() {
      if (current_ == 0 && !load_next_word()) return std::nullopt;
      const auto bit = static_cast<std::uint32_t>(__builtin_ctzll(current_));
      current_ &= current_ - 1;
      return (word_index_ - 1) * 64 + bit;
    }
    // Skips n set bits without producing them; returns how many were skipped.
    std::uint64_t skip(std::uint64_t n);
    // An upper bound of the bits still to come.
    std::uint64_t remaining_upper_bound() const;

   private:
    friend class ReadOnlyBitSet;
    explicit Iterator(const ReadOnlyBitSet& set);
    bool load_next_word();
    const ReadOnlyBitSet* set_;
    std::uint64_t current_ = 0;
    std::uint32_t word_index_ = 0;  // index of the word after `current_`
  };

  ReadOnlyBitSet() = default;

  // From the serialised form. Fails (InvalidData) on fewer than 4 bytes, on word
  // bytes that are not a multiple of 8, and on fewer words than max_value needs.
  static IoResult<ReadOnlyBitSet> open(OwnedBytes bytes);
  // A copy of an in-memory set.
  static ReadOnlyBitSet from(const BitSet& set);

  // Whether bit v is set; false for bits beyond the stored words.
  bool contains(std::uint32_t v) const {
    const std::size_t byte = v >> 3;
    return byte < data_.len() && ((data_[byte] >> (v & 7)) & 1) != 0;
  }
  // Number of set bits (population count of every word).
  std::uint64_t len() const;
  std::uint32_t max_value() const { return max_value_; }
  std::uint32_t num_words() const { return static_cast<std::uint32_t>(data_.len() / 8); }
  std::uint64_t word(std::uint32_t index) const;
  // The word bytes (without the max_value).
  const OwnedBytes& data() const { return data_; }
  Iterator iter() const { return Iterator(*this); }

 private:
  ReadOnlyBitSet(std::uint32_t max_value, OwnedBytes data) : max_value_(max_value), data_(std::move(data)) {}
  friend ReadOnlyBitSet intersect_bitsets(const ReadOnlyBitSet&, const ReadOnlyBitSet&);
  std::uint32_t max_value_ = 0;
  OwnedBytes data_;
};

inline IoResult<ReadOnlyBitSet> bitset_open(OwnedBytes bytes) { return ReadOnlyBitSet::open(std::move(bytes)); }

// Word-wise AND of two sets of the same max_value and byte length (a broken
// invariant otherwise), in a new buffer.
ReadOnlyBitSet intersect_bitsets(const ReadOnlyBitSet& left, const ReadOnlyBitSet& right);

}  // namespace tessera::common
