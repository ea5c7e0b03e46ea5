/*
 * Supplies column values range by range and converts typed values to the u64 form the codecs work
 * on.
 */
#include "tessera/fastfield/fast_value.h"

#include "tessera/common/order_preserving.h"

namespace tessera::fastfield {

void FastFieldValueSource::get_range(std::uint64_t start, std::span<std::uint64_t> out) const {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = get_val(start + i);
}

void VecValueSource::get_range(std::uint64_t start, std::span<std::uint64_t> out) const {
  // Nothing is bounds-checked here: start + out.size() must not exceed the number of values held.
  const auto* from = values_.data() + start;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = from[i];
}

std::optional<std::uint64_t> value_to_u64(const schema::Value& value) noexcept {
  if (const auto* v = value.as_u64()) return *v;
  if (const auto* v = value.as_i64()) return common::i64_to_u64(*v);
  if (const auto* v = value.as_f64()) return common::f64_to_u64(*v);
  if (const auto* v = value.as_date()) return common::i64_to_u64(v->timestamp_secs());
  return std::nullopt;
}

std::uint64_t stored_zero(schema::Type type) noexcept {
  // Types other than U64 get the highest bit, where zero lands once negative values are ordered
  // below it.
  return type == schema::Type::U64 ? 0 : common::HIGHEST_BIT;
}

}  // namespace tessera::fastfield
