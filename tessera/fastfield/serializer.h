// Writes the columns of a segment's ".fast" composite file.
//
// Each single-valued column is one sub-file (field, 0) holding a codec id
// byte and that codec's data (codec.h). The codec is chosen per column by
// estimated size: `Bitpacked` always, `LinearInterpol` from 3 values (when
// max + (max - min) fits in a u64), `MultiLinearInterpol` from 5000; NaN
// estimates and the largest finite float are dropped, and a stable sort by
// ratio makes equal ratios go to the lower id.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tessera/common/counting_writer.h"
#include "tessera/core/error.h"
#include "tessera/directory/composite_file.h"
#include "tessera/common/write.h"
#include "tessera/fastfield/codec.h"
#include "tessera/fastfield/fast_value.h"
#include "tessera/schema/field.h"

namespace tessera::fastfield {

// The estimates of the applicable codecs, in id order.
std::vector<CodecEstimate> codec_estimates(const FastFieldValueSource& source, const FastFieldStats& stats);
// Drops NaN and float-max ratios (logging the first NaN as a warning) and
// returns the smallest remaining ratio, the lower id on ties. `Bitpacked`
// is never dropped, so the list must hold it.
CodecEstimate choose_codec(std::vector<CodecEstimate> estimates);

class FastFieldSerializer {
 public:
  explicit FastFieldSerializer(directory::CompositeWrite composite) : composite_(std::move(composite)) {}
  // Over the write handle of the segment's ".fast" file.
  static FastFieldSerializer from_write(std::unique_ptr<common::TerminatingWrite> file) {
    return FastFieldSerializer(directory::CompositeWrite(std::move(file)));
  }
  FastFieldSerializer(FastFieldSerializer&&) noexcept = default;
  FastFieldSerializer& operator=(FastFieldSerializer&&) noexcept = default;

  // Writes one column as sub-file (field, idx) with the cheapest codec, then
  // flushes the output. `source` holds stats.num_vals values within
  // [min_value, max_value].
  IoResult<void> serialize_fast_column(schema::Field field, const FastFieldStats& stats,
                                       const FastFieldValueSource& source, std::uint64_t idx = 0);
  // The same with the codec forced (tests, benchmarks). An interpolating codec
  // that does not apply to the column stops the program.
  IoResult<void> serialize_fast_column_with(FastFieldCodecType codec, schema::Field field, const FastFieldStats& stats,
                                            const FastFieldValueSource& source, std::uint64_t idx = 0);

  // Registers sub-file (field, idx) for a column written by the caller (the
  // offsets and values of multi-valued and bytes fields).
  common::CountingWriter& new_sub_file(schema::Field field, std::uint64_t idx) {
    return composite_.register_sub_file(field.field_id(), idx);
  }

  // Writes the composite file's offsets table and completes the file.
  IoResult<void> close() &&;

 private:
  IoResult<void> write_column(FastFieldCodecType codec, common::CountingWriter& out, const FastFieldStats& stats,
                              const FastFieldValueSource& source);
  directory::CompositeWrite composite_;
};

}  // namespace tessera::fastfield
