// Readers of one parsed Value, with the error texts the engine's files quote.
// Each reports at the place of the value it looked at:
//
//   auto crc = read_u32(value);   // "invalid value: integer `-1`, expected u32"
//
// Records made of such values are read with record.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tessera/json/error.h"
#include "tessera/json/value.h"

namespace tessera::json {

// What a value is, as the "invalid type" and "invalid value" messages show it:
// null, boolean `true`, integer `5`, integer `-5`, floating point `1.5`,
// string "x", sequence, map.
std::string describe(const Value& v);

// An error for a value of the wrong kind / of the right kind but a bad value.
Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);

// Primitive readers; the expectation in their messages is the one given.
Result<bool> read_bool(const Value& v);                 // "a boolean"
Result<std::uint64_t> read_u64(const Value& v);         // "u64"
Result<std::uint32_t> read_u32(const Value& v);         // "u32"
Result<std::uint8_t> read_u8(const Value& v);           // "u8"
Result<std::int64_t> read_i64(const Value& v);          // "i64"
Result<double> read_f64(const Value& v);                // "f64"; any number
Result<std::string_view> read_str(const Value& v);      // "a string"
Result<std::string> read_string(const Value& v);       // "a string", copied
Result<std::span<const Value>> read_seq(const Value& v);   // "a sequence"
Result<std::span<const Member>> read_map(const Value& v);  // "a map"

// The forms an enumerated value may take besides its name as a string.
struct VariantForms {
  // An object with one key, the name, whose value is null or an empty object.
  bool single_key_object = true;
  // An unsigned integer, the variant's position counted from 0.
  bool index = false;
};

// The position in `names` of an enumerated value. Refusals:
//   a name not in the list:  "unknown variant `x`, expected ..."
//   an object with 0 or 2+ keys: "invalid value: map, expected map with a single key"
//   an index too large:      "invalid value: integer `8`, expected variant index 0 <= i < 8"
//   anything else:           "invalid type: ..., expected string or map"
Result<std::size_t> read_variant(const Value& v, std::span<const std::string_view> names, VariantForms forms = {});

}  // namespace tessera::json
