// Helpers for strict record readers over a parsed Value, with the error texts
// the engine's files quote. Each helper reports at the place of the value it
// looked at.
//
//   static constexpr std::string_view kFields[] = {"version", "crc"};
//   auto rec = Record::open(value, "struct Footer", kFields);   // object or array form
//   if (!rec) return std::unexpected(rec.error());
//   auto crc_value = rec->require(1);                            // "missing field `crc`"
//   if (!crc_value) return std::unexpected(crc_value.error());
//   auto crc = read_u32(**crc_value);                            // "invalid value: integer `-1`, expected u32"
//
// A reader that wants a bad value reported before a missing key (as a streaming
// reader would meet them) decodes the fields that get() finds first and calls
// require() for the absent ones afterwards.
#pragma once

#include <array>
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

// A record given as an object (keys in any order, unknown keys skipped, a known
// key twice refused) or as an array of its values in field order.
class Record {
 public:
  static constexpr std::size_t kMaxFields = 16;

  // `expecting` names the record in messages ("struct Footer"); `fields` are its
  // keys in declaration order and must outlive the Record. Refuses a value that is
  // neither an object nor an array, a repeated known key ("duplicate field `x`")
  // and an array longer than the record ("invalid length 3, expected 2 elements
  // in sequence").
  static Result<Record> open(const Value& v, std::string_view expecting, std::span<const std::string_view> fields);

  // Whether the record came as an array.
  bool positional() const noexcept { return positional_; }

  // Field i, or nullptr when the object lacks the key or the array is too short.
  const Value* get(std::size_t i) const noexcept { return slots_[i]; }
  // Like get(), with JSON null counting as absent.
  const Value* get_present(std::size_t i) const noexcept {
    return slots_[i] && !slots_[i]->is_null() ? slots_[i] : nullptr;
  }
  // Field i, or the error for its absence: "missing field `x`" (at the closing
  // brace), or for the array form "invalid length i, expected struct X with N
  // elements" (at the closing bracket).
  Result<const Value*> require(std::size_t i) const;

 private:
  Record() = default;
  const Value* value_ = nullptr;
  std::string_view expecting_;
  std::span<const std::string_view> fields_;
  std::array<const Value*, kMaxFields> slots_{};
  bool positional_ = false;
};

}  // namespace tessera::json
