// TokenBlock: up to CAPACITY tokens of a stream handed over at once, for a
// consumer that treats every token alike (the indexer's token loop): one call
// per block instead of one per token, and the texts written where the consumer
// reads them.
//
// Each token is its text with a prefix the consumer chose in front of it, one
// run of bytes in `bytes`; the consumer that keys a token by prefix and text
// (a term: field, type, text) reads the key in place. Keys lie back to back:
//
//   bytes:  | prefix | text 0 | prefix | text 1 | ... | free (at least kPad) |
//           ^ key_start(0)    ^ key_start(1)
//
// Only the texts, positions and position lengths travel; the offsets in the
// analysed text stay with the stream.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tessera::tokenizer {

class TokenBlock {
 public:
  static constexpr std::size_t CAPACITY = 256;
  // Bytes a writer may store past the text it appends (a whole window at a
  // time); they are overwritten by the next token or never read.
  static constexpr std::size_t kPad = 32;

  // Sets the bytes written before every text from now on; empties the block.
  void set_prefix(std::span<const std::uint8_t> prefix) {
    prefix_.assign(prefix.begin(), prefix.end());
    prefix_.resize(prefix_.size() + kPad);
    clear();
  }
  std::size_t prefix_len() const noexcept { return prefix_.size() - kPad; }

  void clear() noexcept {
    count_ = 0;
    used_ = 0;
  }
  std::size_t size() const noexcept { return count_; }
  bool full() const noexcept { return count_ == CAPACITY; }

  // Writes a block's tokens. The block is filled through one of these, which
  // holds the block's counters while it lives, so that a scan keeps them in
  // registers: the stores of the texts' bytes could alias the block's own
  // fields. The block holds what was written once the filler is gone.
  class Filler {
   public:
    explicit Filler(TokenBlock& block) noexcept
        : block_(block),
          bytes_(block.bytes_.data()),
          room_(block.bytes_.size()),
          prefix_(block.prefix_.data()),
          prefix_len_(block.prefix_len()) {
      block.clear();
    }
    ~Filler() {
      block_.used_ = used_;
      block_.count_ = count_;
    }
    Filler(const Filler&) = delete;
    Filler& operator=(const Filler&) = delete;

    bool full() const noexcept { return count_ == CAPACITY; }

    // Starts the next token, whose text is at most max_len bytes: the prefix
    // is written, and the text goes at the returned place, with room for
    // max_len + kPad bytes. The block must not be full.
    std::uint8_t* begin_text(std::size_t max_len) {
      if (used_ + prefix_len_ + max_len + kPad > room_) [[unlikely]] {
        block_.grow(used_ + prefix_len_ + max_len + kPad);
        bytes_ = block_.bytes_.data();
        room_ = block_.bytes_.size();
      }
      std::uint8_t* key = bytes_ + used_;
      if (prefix_len_ <= kPad) [[likely]] {
        std::memcpy(key, prefix_, kPad);
      } else {
        std::memcpy(key, prefix_, prefix_len_);
      }
      return key + prefix_len_;
    }
    // Ends the token begun last: its text is the first `len` bytes written.
    void end_text(std::size_t len, std::uint32_t position, std::uint32_t position_length) noexcept {
      const std::size_t key_len = prefix_len_ + len;
      block_.start_[count_] = static_cast<std::uint32_t>(used_);
      block_.key_len_[count_] = static_cast<std::uint32_t>(key_len);
      block_.position_[count_] = position;
      block_.position_length_[count_] = position_length;
      ++count_;
      used_ += key_len;
    }

   private:
    TokenBlock& block_;
    std::uint8_t* bytes_;
    std::size_t room_;
    const std::uint8_t* prefix_;
    std::size_t prefix_len_;
    std::size_t used_ = 0;
    std::size_t count_ = 0;
  };

  // Token i (below size()): its key (the prefix, then its text), its text's
  // length, its position and the number of positions it spans.
  std::span<const std::uint8_t> key(std::size_t i) const noexcept { return {bytes_.data() + start_[i], key_len_[i]}; }
  std::size_t text_len(std::size_t i) const noexcept { return key_len_[i] - prefix_len(); }
  std::uint32_t position(std::size_t i) const noexcept { return position_[i]; }
  std::uint32_t position_length(std::size_t i) const noexcept { return position_length_[i]; }

 private:
  void grow(std::size_t size) { bytes_.resize(std::max(2 * bytes_.size(), size)); }

  std::vector<std::uint8_t> prefix_ = std::vector<std::uint8_t>(kPad);  // the prefix, then kPad zeros
  std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(4096);
  std::size_t used_ = 0;
  std::size_t count_ = 0;
  std::array<std::uint32_t, CAPACITY> start_;
  std::array<std::uint32_t, CAPACITY> key_len_;
  std::array<std::uint32_t, CAPACITY> position_;
  std::array<std::uint32_t, CAPACITY> position_length_;
};

}  // namespace tessera::tokenizer
