// Value: what one field of a document holds, one of nine kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tessera/json/value.h"
#include "tessera/schema/date_time.h"
#include "tessera/schema/facet.h"
#include "tessera/tokenizer/pre_tokenized_string.h"

namespace tessera::schema {

enum class ValueKind : std::uint8_t { Str, PreTokStr, U64, I64, F64, Date, Facet, Bytes, JsonObject };
// "Str", "PreTokStr", "U64", ...
std::string_view value_kind_name(ValueKind kind) noexcept;

class Value {
 public:
  static Value str(std::string text) { return Value(std::in_place_index<0>, std::move(text)); }
  static Value pre_tok_str(tokenizer::PreTokenizedString v) { return Value(std::in_place_index<1>, std::move(v)); }
  static Value u64(std::uint64_t v) { return Value(std::in_place_index<2>, v); }
  static Value i64(std::int64_t v) { return Value(std::in_place_index<3>, v); }
  static Value f64(double v) { return Value(std::in_place_index<4>, v); }
  static Value date(DateTime v) { return Value(std::in_place_index<5>, v); }
  static Value facet(Facet v) { return Value(std::in_place_index<6>, std::move(v)); }
  static Value bytes(std::vector<std::uint8_t> v) { return Value(std::in_place_index<7>, std::move(v)); }
  // A copy of the slice.
  static Value bytes(std::span<const std::uint8_t> v) { return Value(std::in_place_index<7>, v.begin(), v.end()); }
  // A JSON object; anything else is a programming error that stops the program.
  // The keys of every object in it are put in ascending byte order, a repeated
  // key keeping its last value, as a map holds them.
  static Value json_object(json::Value object);

  ValueKind kind() const noexcept { return static_cast<ValueKind>(v_.index()); }

  // The payload of the kind; nullptr for the other kinds.
  const std::string* as_str() const noexcept { return std::get_if<0>(&v_); }
  const tokenizer::PreTokenizedString* as_pre_tok_str() const noexcept { return std::get_if<1>(&v_); }
  const std::uint64_t* as_u64() const noexcept { return std::get_if<2>(&v_); }
  const std::int64_t* as_i64() const noexcept { return std::get_if<3>(&v_); }
  const double* as_f64() const noexcept { return std::get_if<4>(&v_); }
  const DateTime* as_date() const noexcept { return std::get_if<5>(&v_); }
  const Facet* as_facet() const noexcept { return std::get_if<6>(&v_); }
  const std::vector<std::uint8_t>* as_bytes() const noexcept { return std::get_if<7>(&v_); }
  const json::Value* as_json_object() const noexcept { return std::get_if<8>(&v_); }

  // Str("hello"), U64(5), F64(1.5), Date(1970-01-01T00:00:00Z), Facet(Facet(/a)),
  // Bytes([1, 2]), JsonObject({"a":1}), PreTokStr(PreTokenizedString { .. })
  void debug_to(std::string& out) const;
  std::string debug() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  using Storage = std::variant<std::string, tokenizer::PreTokenizedString, std::uint64_t, std::int64_t, double,
                               DateTime, Facet, std::vector<std::uint8_t>, json::Value>;
  // The payload is built where the value keeps it, not moved into it.
  template <std::size_t I, typename... Args>
  explicit Value(std::in_place_index_t<I> kind, Args&&... args) : v_(kind, std::forward<Args>(args)...) {}
  Storage v_;
};

}  // namespace tessera::schema
