// Field: a field's number, the position of its entry in the schema that issued it.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace tessera::schema {

struct Field {
  std::uint32_t value = 0;

  constexpr Field() = default;
  constexpr explicit Field(std::uint32_t number) : value(number) {}
  constexpr std::uint32_t field_id() const noexcept { return value; }

  friend constexpr auto operator<=>(Field, Field) = default;

  // Field(3)
  void debug_to(std::string& out) const;
};

}  // namespace tessera::schema

template <>
struct std::hash<tessera::schema::Field> {
  std::size_t operator()(tessera::schema::Field f) const noexcept { return std::hash<std::uint32_t>{}(f.value); }
};
