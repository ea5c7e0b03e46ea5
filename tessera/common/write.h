// Byte sinks.
//
// `Write` is a sink that may accept fewer bytes than offered; `write_all` loops
// until everything is accepted. `TerminatingWrite` adds the final step that
// completes a file (every directory write handle is one). `VecWriter` collects
// bytes in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tessera/core/error.h"

namespace tessera::common {

class Write {
 public:
  virtual ~Write() = default;

  // Writes a prefix of `bytes`; returns how many bytes were accepted.
  virtual IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) = 0;
  virtual IoResult<void> flush() = 0;

  // Writes all of `bytes`: an interrupted write is retried, a write that accepts
  // nothing fails with "failed to write whole buffer" (WriteZero), any other
  // error is returned.
  virtual IoResult<void> write_all(std::span<const std::uint8_t> bytes);

  // Several buffers at once: writes from the first non-empty one only.
  IoResult<std::size_t> write_vectored(std::span<const std::span<const std::uint8_t>> buffers);

  IoResult<void> write_all(std::string_view text) {
    return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  IoResult<void> write_u16_le(std::uint16_t v);
  IoResult<void> write_u32_le(std::uint32_t v);
  IoResult<void> write_u64_le(std::uint64_t v);
};

class TerminatingWrite : public Write {
 public:
  // Completes the file; called once, after the last write.
  virtual IoResult<void> terminate() = 0;
};

// Collects everything written in a byte vector; terminate only records the call.
class VecWriter final : public TerminatingWrite {
 public:
  VecWriter() = default;
  explicit VecWriter(std::vector<std::uint8_t> initial) : bytes_(std::move(initial)) {}

  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  using Write::write_all;
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override {
    terminated_ = true;
    return {};
  }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }
  bool terminated() const { return terminated_; }

 private:
  std::vector<std::uint8_t> bytes_;
  bool terminated_ = false;
};

}  // namespace tessera::common
