// A JSON value as read from a text (with the places of its parts, for error
// messages) or as built for writing.
//
// Numbers keep their kind: an unsigned integer (every non-negative integer that
// fits in 64 bits), a signed one (negative integers that fit), or a double (every
// other number). Objects keep their members in text or insertion order, repeated
// keys included: the record readers of record.h decide what a repeated key means.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessera/json/error.h"

namespace tessera::json {

enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

struct Member;

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // These are defined below, once Member is complete.
  Value();  // null
  static Value null();
  static Value boolean(bool b);
  static Value u64(std::uint64_t n);
  static Value i64(std::int64_t n);  // a non-negative n is kept as u64
  static Value f64(double d);
  static Value string(std::string s);
  static Value array();
  static Value array(Array items);
  static Value object();
  static Value object(Object members);

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Accessors of one kind; calling one on another kind is a programming error.
  bool as_bool() const { return std::get<1>(v_); }
  std::uint64_t as_u64() const { return std::get<2>(v_); }
  std::int64_t as_i64() const { return std::get<3>(v_); }
  double as_f64() const { return std::get<4>(v_); }
  const std::string& str() const { return std::get<5>(v_); }
  const Array& items() const { return std::get<6>(v_); }
  Array& items() { return std::get<6>(v_); }
  const Object& members() const { return std::get<7>(v_); }
  Object& members() { return std::get<7>(v_); }

  // The value of the last member named `key` (as a map would keep it), or null
  // when there is none or this is not an object.
  const Value* find(std::string_view key) const;

  // Appends an element (array) or a member (object); returns the new value.
  Value& push(Value element);
  Value& insert(std::string key, Value value);

  // Where the value starts (its first byte) and ends (its last byte) in the text
  // it was read from; line 0 for built values.
  Pos begin() const noexcept { return begin_; }
  Pos end() const noexcept { return end_; }
  void set_span(Pos begin, Pos end) noexcept {
    begin_ = begin;
    end_ = end;
  }

  // Structural equality (places are ignored; 1 as u64 differs from 1.0).
  friend bool operator==(const Value& a, const Value& b);

 private:
  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
  explicit Value(Storage v);
  friend class Cursor;

  Storage v_;
  Pos begin_, end_;
};

struct Member {
  std::string key;
  Pos key_end;  // the closing quote of the key; line 0 for built members
  Value value;
  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Value::Value() = default;
inline Value::Value(Storage v) : v_(std::move(v)) {}
inline Value Value::null() { return Value(); }
inline Value Value::boolean(bool b) { return Value(Storage(std::in_place_index<1>, b)); }
inline Value Value::u64(std::uint64_t n) { return Value(Storage(std::in_place_index<2>, n)); }
inline Value Value::f64(double d) { return Value(Storage(std::in_place_index<4>, d)); }
inline Value Value::string(std::string s) { return Value(Storage(std::in_place_index<5>, std::move(s))); }
inline Value Value::array() { return array(Array{}); }
inline Value Value::array(Array items) { return Value(Storage(std::in_place_index<6>, std::move(items))); }
inline Value Value::object() { return object(Object{}); }

}  // namespace tessera::json
