// What merging segments needs of fast columns: the statistics of a column over
// the surviving documents, and the merged single-valued column as a value
// source read straight from the segments' columns.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "tessera/fastfield/fast_value.h"
#include "tessera/fastfield/reader.h"

namespace tessera::fastfield {

// Widens [min_value, max_value] by the value of every listed document.
std::pair<std::uint64_t, std::uint64_t> widen_min_max(const FastFieldReader& reader,
                                                      std::span<const std::uint32_t> docs, std::uint64_t min_value,
                                                      std::uint64_t max_value);

// A document of one of the segments being merged.
struct DocAddressInSegment {
  std::uint32_t doc = 0;
  std::uint32_t segment_ord = 0;
};

// Position i reads document docs[i].doc from readers[docs[i].segment_ord].
// Both spans must outlive the source.
class SegmentsValueSource final : public FastFieldValueSource {
 public:
  SegmentsValueSource(std::span<const FastFieldReader> readers, std::span<const DocAddressInSegment> docs)
      : readers_(readers), docs_(docs) {}
  std::uint64_t get_val(std::uint64_t position) const override {
    const auto& d = docs_[position];
    return readers_[d.segment_ord].get_val(d.doc);
  }

 private:
  std::span<const FastFieldReader> readers_;
  std::span<const DocAddressInSegment> docs_;
};

}  // namespace tessera::fastfield
