// A file handle that appends to a byte vector its owner keeps, so that the bytes
// outlive the writer (serializers take their handles and drop them on close).
// Free of the test framework: the benchmarks use it too.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tessera/common/write.h"

namespace tessera::testing {

class SinkWriter final : public common::TerminatingWrite {
 public:
  explicit SinkWriter(std::vector<std::uint8_t>& out) : out_(&out) {}
  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override { return {}; }

 private:
  std::vector<std::uint8_t>* out_;
};

}  // namespace tessera::testing
