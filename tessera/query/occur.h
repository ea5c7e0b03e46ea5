// Occur: how a clause of a boolean query takes part in a match.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessera::query {

enum class Occur : std::uint8_t {
  Should = 0,   // optional; required only when a query has no Must clause
  Must = 1,     // required
  MustNot = 2,  // excluded
};

// "Should", "Must", "MustNot".
constexpr std::string_view occur_name(Occur occur) {
  switch (occur) {
    case Occur::Should:
      return "Should";
    case Occur::Must:
      return "Must";
    case Occur::MustNot:
      return "MustNot";
  }
  return "Should";
}

}  // namespace tessera::query
