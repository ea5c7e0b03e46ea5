// Sums of a decoded block's term frequencies: for each slot, the positions
// the block's earlier documents hold, so that a document's positions are
// found without stepping over its neighbours.
//
// Every implementation gives the same sums; the widest one this processor
// runs is chosen once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tessera/bitpacker/block_codec.h"

namespace tessera::postings {

enum class FreqSumsKind : std::uint8_t { Scalar = 0, Sse2 = 1, Avx2 = 2 };

bool freq_sums_supported(FreqSumsKind kind) noexcept;
FreqSumsKind best_freq_sums() noexcept;
std::string_view freq_sums_name(FreqSumsKind kind) noexcept;

// out[i] = freqs[0] + ... + freqs[i - 1] for every i < len <= 128 (a longer
// len stops the process). The slots from len up to the next multiple of 8 may
// be written too. Each frequency must lie below 2^24, which keeps the sums of
// a block below 2^31, and kind must be supported.
void exclusive_freq_sums(FreqSumsKind kind, bitpacker::BlockValues freqs, std::size_t len,
                         bitpacker::BlockOutput out) noexcept;

}  // namespace tessera::postings
