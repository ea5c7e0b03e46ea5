// What a transducer stream asks of an automaton that filters its keys (the fuzzy
// term query's Levenshtein automaton is one). States are 32-bit numbers.
#pragma once

#include <cstdint>

namespace tessera::fst {

class Automaton {
 public:
  using State = std::uint32_t;

  virtual ~Automaton() = default;

  virtual State start() const = 0;
  // The state after reading `byte` in `state`.
  virtual State accept(State state, std::uint8_t byte) const = 0;
  // Whether a key ending in `state` is accepted.
  virtual bool is_match(State state) const = 0;
  // Whether any continuation from `state` can still be accepted; a stream does
  // not explore below a state for which this is false.
  virtual bool can_match(State state) const = 0;
};

}  // namespace tessera::fst
