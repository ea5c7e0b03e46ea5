// What every fast-field column is made of: u64 values, their statistics, the
// order-preserving stored form of typed values, and the value sources the
// serializer reads a column through.
//
// Stored u64 form (comparing stored values as unsigned numbers gives the
// order of the typed values):
//
//   U64   the value itself
//   I64   sign bit flipped                 0      -> 0x8000_0000_0000_0000
//   F64   sign clear: set the top bit      +0.0   -> 0x8000_0000_0000_0000
//         sign set:   invert all 64 bits   -0.0   -> 0x7FFF_FFFF_FFFF_FFFF
//   Date  whole seconds since the epoch, then as I64
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tessera/schema/field_type.h"
#include "tessera/schema/value.h"

namespace tessera::fastfield {

// Statistics of a column; min_value <= max_value always (both 0 for a column
// without values).
struct FastFieldStats {
  std::uint64_t min_value = 0;
  std::uint64_t max_value = 0;
  std::uint64_t num_vals = 0;

  friend bool operator==(const FastFieldStats&, const FastFieldStats&) = default;
};

// A column as the serializer reads it: random access by position, and runs of
// consecutive positions (the codecs make two passes over a column in runs).
class FastFieldValueSource {
 public:
  virtual ~FastFieldValueSource() = default;
  // The value at `position` (< num_vals).
  virtual std::uint64_t get_val(std::uint64_t position) const = 0;
  // Fills `out` with the values at start, start + 1, ... The default calls
  // get_val per position.
  virtual void get_range(std::uint64_t start, std::span<std::uint64_t> out) const;
};

// A column already held in memory.
class VecValueSource final : public FastFieldValueSource {
 public:
  explicit VecValueSource(std::span<const std::uint64_t> values) : values_(values) {}
  std::uint64_t get_val(std::uint64_t position) const override { return values_[position]; }
  void get_range(std::uint64_t start, std::span<std::uint64_t> out) const override;

 private:
  std::span<const std::uint64_t> values_;
};

// The stored form of a U64, I64, F64 or Date value; none for other kinds.
std::optional<std::uint64_t> value_to_u64(const schema::Value& value) noexcept;
// The stored form of zero of a numeric field type: 0 for U64, 2^63 otherwise.
std::uint64_t stored_zero(schema::Type type) noexcept;

}  // namespace tessera::fastfield
