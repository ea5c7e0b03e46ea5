// A read-only view of bytes together with a shared handle on their owner.
//
// The owner (a byte buffer, a memory map) stays alive while any view cut from it
// exists; views are cut and copied without copying bytes. Reads from the front
// advance the view and fail with "failed to fill whole buffer" (UnexpectedEof)
// when too few bytes remain.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessera/core/error.h"

namespace tessera::common {

class OwnedBytes {
 public:
  // An empty view.
  OwnedBytes() = default;
  // Takes the buffer over; the view covers all of it.
  explicit OwnedBytes(std::vector<std::uint8_t> buffer);
  // A view of `bytes`, kept alive by `owner`.
  OwnedBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes)
      : owner_(std::move(owner)), data_(bytes.data()), len_(bytes.size()) {}
  // A copy of `bytes` in a fresh buffer.
  static OwnedBytes copy_of(std::span<const std::uint8_t> bytes) {
    return OwnedBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  static OwnedBytes copy_of(std::string_view text) {
    return copy_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  std::size_t len() const { return len_; }
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  const std::uint8_t* data() const { return data_; }
  std::span<const std::uint8_t> as_span() const { return {data_, len_}; }
  std::string_view as_string_view() const { return {reinterpret_cast<const char*>(data_), len_}; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + len_; }

  // The bytes [from, to), sharing the owner. Requires from <= to <= len();
  // a breach stops the program (callers check lengths taken from file data).
  OwnedBytes slice(std::size_t from, std::size_t to) const;
  // The first p bytes and the rest. Requires p <= len().
  std::pair<OwnedBytes, OwnedBytes> split(std::size_t p) const;
  // Drops the first n bytes. Requires n <= len().
  void advance(std::size_t n);

  // Fixed-width little-endian reads from the front; the view advances past them.
  IoResult<std::uint8_t> read_u8();
  IoResult<std::uint16_t> read_u16();
  IoResult<std::uint32_t> read_u32();
  IoResult<std::uint64_t> read_u64();
  // The first n bytes as a view; the view advances past them.
  IoResult<OwnedBytes> read_bytes(std::size_t n);

  // OwnedBytes([1, 2, 3], len=3): at most the first 10 bytes are listed.
  void debug_to(std::string& out) const;
  std::string debug() const;

  const std::shared_ptr<const void>& owner() const { return owner_; }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t len_ = 0;
};

}  // namespace tessera::common
