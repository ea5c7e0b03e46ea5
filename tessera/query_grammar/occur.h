// How a clause of a boolean combination takes part in a match: required,
// optional or excluded. The query grammar marks clauses with it and the boolean
// query combines its clauses by it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessera::query_grammar {

enum class Occur : std::uint8_t {
  Should = 0,   // optional: scores when it matches
  Must = 1,     // required
  MustNot = 2,  // excluded
};

// "Should", "Must", "MustNot".
constexpr std::string_view occur_name(Occur occur) {
  switch (occur) {
    case Occur::Should: return "Should";
    case Occur::Must: return "Must";
    case Occur::MustNot: return "MustNot";
  }
  return "Should";
}

// Should and Must.
constexpr bool is_positive(Occur occur) { return occur != Occur::MustNot; }

}  // namespace tessera::query_grammar
