/*
 * Cuts and consumes shared byte views: a view is an owner handle, a pointer and a length, and
 * cutting or reading changes only these, not the bytes. The readers move the front with advance,
 * and split and read_bytes cut with slice. A bad range passed by the caller stops the program,
 * while too little data for a read comes back as an error with the view unmoved.
 */
#include "tessera/common/owned_bytes.h"

#include <fmt/format.h>

#include "tessera/common/endian.h"
#include "tessera/core/poison_lock.h"

namespace tessera::common {

OwnedBytes::OwnedBytes(std::vector<std::uint8_t> buffer) {
  // The vector gets its final heap place before its pointer is taken, and the holder kept in
  // owner_ then keeps data_ valid.
  auto holder = std::make_shared<const std::vector<std::uint8_t>>(std::move(buffer));
  data_ = holder->data();
  len_ = holder->size();
  owner_ = std::move(holder);
}

OwnedBytes OwnedBytes::slice(std::size_t from, std::size_t to) const {
  // Together the tests give from <= to <= len_, so to - from cannot wrap; from == to gives an
  // empty view that still holds the owner.
  if (from > to || to > len_) {
    core::abort_with(fmt::format("OwnedBytes::slice: range {}..{} outside a view of {} bytes", from, to, len_));
  }
  OwnedBytes out;
  out.owner_ = owner_;
  out.data_ = data_ + from;
  out.len_ = to - from;
  return out;
}

std::pair<OwnedBytes, OwnedBytes> OwnedBytes::split(std::size_t p) const {
  if (p > len_) core::abort_with(fmt::format("OwnedBytes::split: position {} beyond a view of {} bytes", p, len_));
  return {slice(0, p), slice(p, len_)};
}

void OwnedBytes::advance(std::size_t n) {
  if (n > len_) core::abort_with(fmt::format("OwnedBytes::advance: {} beyond a view of {} bytes", n, len_));
  data_ += n;
  len_ -= n;
}

IoResult<std::uint8_t> OwnedBytes::read_u8() {
  if (len_ < 1) return std::unexpected(IoError::unexpected_eof());
  const std::uint8_t v = data_[0];
  advance(1);
  return v;
}
IoResult<std::uint16_t> OwnedBytes::read_u16() {
  if (len_ < 2) return std::unexpected(IoError::unexpected_eof());
  const auto v = load_u16_le(data_);
  advance(2);
  return v;
}
IoResult<std::uint32_t> OwnedBytes::read_u32() {
  if (len_ < 4) return std::unexpected(IoError::unexpected_eof());
  const auto v = load_u32_le(data_);
  advance(4);
  return v;
}
IoResult<std::uint64_t> OwnedBytes::read_u64() {
  if (len_ < 8) return std::unexpected(IoError::unexpected_eof());
  const auto v = load_u64_le(data_);
  advance(8);
  return v;
}
IoResult<OwnedBytes> OwnedBytes::read_bytes(std::size_t n) {
  if (len_ < n) return std::unexpected(IoError::unexpected_eof());
  // Cut before advance moves data_; the head has its own share of the owner.
  OwnedBytes head = slice(0, n);
  advance(n);
  return head;
}

void OwnedBytes::debug_to(std::string& out) const {
  out += "OwnedBytes([";
  const std::size_t shown = len_ < 10 ? len_ : 10;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    fmt::format_to(std::back_inserter(out), "{}", data_[i]);
  }
  fmt::format_to(std::back_inserter(out), "], len={})", len_);
}

std::string OwnedBytes::debug() const {
  std::string out;
  debug_to(out);
  return out;
}

}  // namespace tessera::common
