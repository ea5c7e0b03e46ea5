// Reading records of the engine's and the program's JSON files with a Cursor,
// field by field in text order, the way a streaming reader meets them: a bad value
// is reported where it stands, before a key that comes later twice, and absent keys
// only once the whole record has been seen. A key the record does not know is
// stepped over without converting its value, so it need only be well-formed.
//
//   std::optional<std::uint32_t> num_deleted_docs;
//   std::optional<std::uint64_t> opstamp;
//   auto done = json::read_record(in, {"struct DeleteMeta"}, {
//       {"num_deleted_docs", json::Presence::Required, json::into(num_deleted_docs, json::read_u32)},
//       {"opstamp", json::Presence::Required, json::into(opstamp, json::read_u64)},
//   });
//
// A record is an object (keys in any order, matched exactly; a known key twice is
// refused with "duplicate field `x`"; a required key absent with "missing field
// `x`" at the closing brace, the first absent one in field order) or, where the
// form allows it, an array of its values in field order. An array shorter than
// `min_elements` is refused with "invalid length N, expected struct X with M
// elements", a longer one as `extra` says; both at the closing bracket. Anything
// else is refused with "invalid type: ..., expected struct X".
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>

#include "tessera/core/function_ref.h"
#include "tessera/json/error.h"
#include "tessera/json/reader.h"
#include "tessera/json/value.h"

namespace tessera::json {

// Reads one value at the cursor, all of it.
using ReadAt = core::FunctionRef<Result<void>(Cursor&)>;

enum class Presence : std::uint8_t { Required, Optional };

// One key of a record: its name, whether its absence is an error, and how its
// value is read.
struct Field {
  std::string_view name;
  Presence presence;
  ReadAt read;
};

// The expectation told for an array form longer than the record.
enum class ExtraElements : std::uint8_t {
  NameRecord,  // "invalid length 3, expected struct X with 2 elements"
  CountOnly,   // "invalid length 3, expected 2 elements in sequence"
};

struct RecordForm {
  // The record in messages: "struct DeleteMeta".
  std::string_view expecting;
  // Whether an array of the values is accepted at all.
  bool positional = true;
  // The fewest elements of the array form; every field when larger.
  std::size_t min_elements = SIZE_MAX;
  ExtraElements extra = ExtraElements::NameRecord;
};

// Reads the record at the cursor, calling each present field's reader as its value
// comes. At most 64 fields. Give the fields in the call itself, as above: a Field
// only refers to its reader, which lives as long as the call's expression.
Result<void> read_record(Cursor& in, const RecordForm& form, std::initializer_list<Field> fields);

// Reads the array at the cursor, calling `element` at each element; any other value
// is refused with "invalid type: ..., expected <expecting>".
Result<void> read_array(Cursor& in, std::string_view expecting, ReadAt element);

// "invalid type: <the next value>, expected <expecting>", at the value's first byte
// (or the value's own error, when it cannot be read).
Error invalid_type_of_next(Cursor& in, std::string_view expecting);

// A field reader storing into `slot` what `read` gives: `read` takes the Value
// (read_u32, read_str, ...) or the Cursor (a nested record's reader).
template <typename T, typename Read>
auto into(std::optional<T>& slot, Read read) {
  return [&slot, read](Cursor& in) -> Result<void> {
    if constexpr (std::is_invocable_v<const Read&, Cursor&>) {
      auto r = read(in);
      if (!r) return std::unexpected(std::move(r.error()));
      slot.emplace(std::move(*r));
    } else {
      auto v = in.value();
      if (!v) return std::unexpected(std::move(v.error()));
      auto r = read(*v);
      if (!r) return std::unexpected(std::move(r.error()));
      slot.emplace(std::move(*r));
    }
    return {};
  };
}

// Like into(), with null counting as absent: the slot stays empty.
template <typename T, typename Read>
auto into_unless_null(std::optional<T>& slot, Read read) {
  return [&slot, read](Cursor& in) -> Result<void> {
    auto null = in.take_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return {};
    return into(slot, read)(in);
  };
}

// Whether the text is one well-formed JSON value with only white space around it,
// checked without converting anything: a syntax error is the one parse() gives.
Result<void> check_well_formed(std::string_view text, ReadOptions options = {});

// Reads a whole text with `read` (a function of a Cursor) once check_well_formed()
// passes: a syntax error anywhere is reported before any error of the record.
template <typename Read>
auto read_text(std::string_view text, Read&& read, ReadOptions options = {})
    -> std::invoke_result_t<Read&, Cursor&> {
  if (auto ok = check_well_formed(text, options); !ok) return std::unexpected(std::move(ok.error()));
  Cursor in(text, options);
  return read(in);
}

}  // namespace tessera::json
