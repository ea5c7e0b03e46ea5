// The two columns of a multi-valued or bytes fast field, both in the
// `Bitpacked` form (no codec choice):
//
//   (field, 0) offsets: 01 | packed o_0 .. o_n at w = compute_num_bits(total)
//                       | 7 zeros | min 0 u64 | amplitude = total u64
//              o_0 = 0, o_(d+1) = o_d + values (or bytes) of document d
//   (field, 1) multi-valued: 01 | packed values | 7 zeros | min | amplitude
//              bytes: the documents' bytes back to back, nothing else
//
// Documents 2, 0 and 3 bytes long: offsets 0 2 2 5 at width 3 give
//   01 | 90 0A | 00 x 7 | 00 x 8 | 05 00 00 00 00 00 00 00
//
// With term ordinals (facets), each document's ids are mapped to ordinals and
// written in ascending order, with min 0 and amplitude the number of terms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessera/core/error.h"
#include "tessera/fastfield/serializer.h"
#include "tessera/fastfield/writer.h"

namespace tessera::fastfield {

IoResult<void> multivalue_fast_field_writer_serialize(const MultiValuedFastFieldWriter& writer,
                                                      FastFieldSerializer& serializer, const TermOrdinalMap* mapping,
                                                      std::optional<DocOrder> order);
IoResult<void> bytes_fast_field_writer_serialize(const BytesFastFieldWriter& writer, FastFieldSerializer& serializer,
                                                 std::optional<DocOrder> order);

// Appends the ordinal of each term id to `out`, in order. An id without an
// ordinal stops the program with "Missing term ordinal".
void remap_term_ordinals(std::span<const std::uint64_t> term_ids, const TermOrdinalMap& mapping,
                         std::vector<std::uint64_t>& out);

}  // namespace tessera::fastfield
