// The universal (parametric) Levenshtein automaton of one largest distance d and
// one transposition rule: a DFA that does not depend on the query text.
//
// A set of "positions" describes how far an input has got through any query: a
// position (i, e) says that the input read so far turns the first i characters
// of the query into it with e edits; a transposed position (i, e) says that the
// last character read was query[i + 1] and that query[i] must come next to
// complete a swap of the two. After m input characters every position has
// |i - m| <= e <= d, so the positions of one set lie within 2d of each other and
// a set is kept relative to its smallest offset: (base, {(off, e, transposed)}).
//
// What a character c means to a set relative to base is its characteristic
// input: the L = min(n - base, WINDOW) query characters from base still inside
// the query (n is the query length) and the bit mask of those equal to c. The
// transition on that input yields the next set and how far its base moves. The
// query only enters through those inputs, so one table serves every query; a
// query DFA (levenshtein.h) is the product of this table with the query text.
//
// Transitions of a position (off, e) on c, with bit(k) = query[base + k] == c:
//   match          bit(off)                         -> (off + 1, e)
//   insertion      e < d                            -> (off, e + 1)
//   substitution   e < d, off < L                   -> (off + 1, e + 1)
//   transposition  e < d, off + 1 < L, bit(off + 1) -> transposed (off, e + 1)
// and of a transposed position (off, e): bit(off) -> (off + 2, e). Every set is
// closed under deletion, (off, e) -> (off + 1, e + 1) while off < L and e < d,
// and keeps only the fewest edits per (offset, kind). So a set holds a position
// with base + off = n exactly when the input is within d of the whole query.
#pragma once

#include <cstdint>
#include <vector>

namespace tessera::levenshtein {

// One element of a set of positions.
struct Position {
  std::uint8_t offset = 0;
  std::uint8_t edits = 0;
  bool transposed = false;

  friend bool operator==(const Position&, const Position&) = default;
};

class ParametricDfa {
 public:
  // The state of the empty set: no input from here is within the distance.
  static constexpr std::uint32_t DEAD = 0;

  // Builds every set reachable from the start; distance at most 2.
  ParametricDfa(std::uint8_t max_distance, bool transposition_cost_one);

  std::uint8_t max_distance() const { return max_distance_; }
  bool transposition_cost_one() const { return transposition_; }
  // How many query characters from the base an input describes: 2d + 2, enough
  // for the farthest offset (2d) and the character after it (a transposition).
  std::uint32_t window() const { return window_; }
  std::uint32_t num_states() const { return static_cast<std::uint32_t>(states_.size()); }

  // The start set for a query of `remaining` characters (clipped to the window).
  std::uint32_t initial(std::uint32_t remaining) const;

  struct Transition {
    std::uint32_t state = DEAD;
    std::uint32_t shift = 0;  // how far the base moves
  };
  // The transition on the input (L, mask): L = min(n - base, window), mask < 2^L.
  Transition transition(std::uint32_t state, std::uint32_t len, std::uint32_t mask) const {
    return transitions_[state * num_inputs_ + input_index(len, mask)];
  }

  // The positions of a set, sorted by (offset, transposed).
  const std::vector<Position>& positions(std::uint32_t state) const { return states_[state]; }

 private:
  static std::uint32_t input_index(std::uint32_t len, std::uint32_t mask) { return (1u << len) - 1 + mask; }

  std::uint8_t max_distance_;
  bool transposition_;
  std::uint32_t window_;
  std::uint32_t num_inputs_;
  std::vector<std::vector<Position>> states_;
  std::vector<std::uint32_t> initial_;  // by clipped query length
  std::vector<Transition> transitions_;
};

}  // namespace tessera::levenshtein
