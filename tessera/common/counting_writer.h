// A sink that counts the bytes it has passed on: formats that record offsets
// into the file being written (composite files, postings, stores, transducers)
// read "the current written offset" from it.
#pragma once

#include <cstdint>
#include <memory>

#include "tessera/common/write.h"

namespace tessera::common {

class CountingWriter final : public TerminatingWrite {
 public:
  // Over a writer owned elsewhere, which must outlive this one.
  explicit CountingWriter(TerminatingWrite& inner) : inner_(&inner) {}
  // Over a writer it owns.
  explicit CountingWriter(std::unique_ptr<TerminatingWrite> inner) : owned_(std::move(inner)), inner_(owned_.get()) {}

  CountingWriter(CountingWriter&&) noexcept = default;
  CountingWriter& operator=(CountingWriter&&) noexcept = default;

  // Bytes accepted by the inner writer since construction.
  std::uint64_t written_bytes() const { return written_; }

  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    auto n = inner_->write(bytes);
    if (n) written_ += *n;
    return n;
  }
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    auto r = inner_->write_all(bytes);
    if (r) written_ += bytes.size();
    return r;
  }
  using Write::write_all;
  IoResult<void> flush() override { return inner_->flush(); }
  // Terminates the inner writer.
  IoResult<void> terminate() override { return inner_->terminate(); }

  TerminatingWrite& inner() { return *inner_; }
  // The owned inner writer (empty when borrowed).
  std::unique_ptr<TerminatingWrite> release() && { return std::move(owned_); }

 private:
  std::unique_ptr<TerminatingWrite> owned_;
  TerminatingWrite* inner_;
  std::uint64_t written_ = 0;
};

}  // namespace tessera::common
