/*
 * Converts parsed values to C++ types, refusing a value of the wrong kind or out of range with an
 * error that describes what was found. The readers switch on the kind the parser stored and do no
 * text conversion of their own, so a number in quotes is refused as a string. The narrower
 * unsigned readers share one range check, and the enumerated reader maps several spellings to one
 * list position.
 */
#include "tessera/json/decode.h"

#include <cmath>

#include <fmt/format.h>

#include "tessera/core/debug_fmt.h"
#include "tessera/json/writer.h"

namespace tessera::json {

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::U64: return fmt::format("integer `{}`", v.as_u64());
    case Kind::I64: return fmt::format("integer `{}`", v.as_i64());
    case Kind::F64: {
      std::string out = "floating point `";
      // Infinities and NaN have no JSON number form, so they are spelled out here and only finite
      // values go to the JSON number writer.
      if (std::isfinite(v.as_f64())) append_f64(out, v.as_f64());
      else out += std::isnan(v.as_f64()) ? "NaN" : (v.as_f64() > 0 ? "inf" : "-inf");
      out.push_back('`');
      return out;
    }
    case Kind::String: return "string " + core::debug_quoted(v.str());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// A wrong kind is reported where the value begins, while a bad value is reported where it ends.
Error invalid_type(const Value& found, std::string_view expected) {
  return invalid_type(describe(found), expected, found.begin());
}

Error invalid_value(const Value& found, std::string_view expected) {
  return invalid_value(describe(found), expected, found.end());
}

Result<bool> read_bool(const Value& v) {
  if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.as_bool();
}

namespace {

// Unsigned integers up to `max`: negatives and too-large values are refused as
// values, every non-integer as a type.
Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view expected) {
  switch (v.kind()) {
    case Kind::U64:
      if (v.as_u64() > max) return std::unexpected(invalid_value(v, expected));
      return v.as_u64();
    // The parser stores a number as I64 only when it is negative, so this kind is out of range for
    // an unsigned reader whatever its size.
    case Kind::I64: return std::unexpected(invalid_value(v, expected));
    default: return std::unexpected(invalid_type(v, expected));
  }
}

}  // namespace

Result<std::uint64_t> read_u64(const Value& v) { return read_unsigned(v, UINT64_MAX, "u64"); }

Result<std::uint32_t> read_u32(const Value& v) {
  auto n = read_unsigned(v, UINT32_MAX, "u32");
  if (!n) return std::unexpected(std::move(n.error()));
  // The cast cannot lose bits, because the limit passed above already refused anything larger;
  // 4294967296 fails there.
  return static_cast<std::uint32_t>(*n);
}

Result<std::uint8_t> read_u8(const Value& v) {
  auto n = read_unsigned(v, UINT8_MAX, "u8");
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint8_t>(*n);
}

Result<std::int64_t> read_i64(const Value& v) {
  switch (v.kind()) {
    // Non-negative integers arrive as U64 even when they fit i64, so both kinds must be handled.
    // 9223372036854775807 passes and 9223372036854775808 is refused.
    case Kind::U64:
      if (v.as_u64() > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(invalid_value(v, "i64"));
      return static_cast<std::int64_t>(v.as_u64());
    case Kind::I64: return v.as_i64();
    default: return std::unexpected(invalid_type(v, "i64"));
  }
}

Result<double> read_f64(const Value& v) {
  switch (v.kind()) {
    // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
    case Kind::U64: return static_cast<double>(v.as_u64());
    case Kind::I64: return static_cast<double>(v.as_i64());
    case Kind::F64: return v.as_f64();
    default: return std::unexpected(invalid_type(v, "f64"));
  }
}

Result<std::string_view> read_str(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  // The view does not own its characters, so the value must outlive it; read_string gives an
  // independent copy.
  return std::string_view(v.str());
}

Result<std::string> read_string(const Value& v) {
  auto s = read_str(v);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::string(*s);
}

Result<std::span<const Value>> read_seq(const Value& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  return std::span<const Value>(v.items());
}

Result<std::span<const Member>> read_map(const Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  return std::span<const Member>(v.members());
}

// With names "asc" and "desc", the string "desc" and the object {"desc": null} both give 1, and so
// does the integer 1 when forms.index is set. Matching is exact and the first equal name wins.
Result<std::size_t> read_variant(const Value& v, std::span<const std::string_view> names, VariantForms forms) {
  auto by_name = [&](std::string_view name, Pos pos) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return std::unexpected(unknown_variant(name, names.data(), names.size(), pos));
  };
  if (v.is_string()) return by_name(v.str(), v.end());
  if (v.is_object() && forms.single_key_object) {
    const auto& members = v.members();
    if (members.size() != 1) return std::unexpected(invalid_value("map", "map with a single key", v.begin()));
    const Member& m = members[0];
    // The name is judged before its content, so an unknown name with a bad payload is reported as
    // an unknown variant, at the end of the key.
    auto index = by_name(m.key, m.key_end);
    if (!index) return index;
    const Value& unit = m.value;
    if (!unit.is_null() && !(unit.is_object() && unit.members().empty()))
      return std::unexpected(invalid_type(unit, "unit variant"));
    return index;
  }
  if (forms.index && (v.kind() == Kind::U64 || v.kind() == Kind::I64)) {
    // A negative index falls through to the range error below. With the index form off, integers
    // skip this block and get the type error at the end.
    if (v.kind() == Kind::U64 && v.as_u64() < names.size()) return static_cast<std::size_t>(v.as_u64());
    return std::unexpected(invalid_value(v, fmt::format("variant index 0 <= i < {}", names.size())));
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

}  // namespace tessera::json
