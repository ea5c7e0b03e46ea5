// Levenshtein automata: deterministic automata over the UTF-8 bytes of a key that
// accept exactly the keys within an edit distance of a query text, counted in
// characters (code points). An inserted, deleted or substituted character is one
// edit; with `transposition_cost_one` a swap of two adjacent characters is one
// edit too, as in the optimal-string-alignment distance (a swapped pair is not
// edited further). A prefix automaton accepts every key that begins with a
// string within the distance.
//
//   LevenshteinBuilder builder(1, false);          // once: the universal table
//   auto dfa = builder.build_prefix_dfa("cat");    // per query text
//   dfa->matches("batch");                          // true: "bat" is one edit away
//
// A builder holds the query-independent table of its (distance, transposition)
// pair (parametric_dfa.h); an automaton is that table walked along the query's
// characters, then spelled out over bytes. Keys are expected to be well-formed
// UTF-8: the automaton refuses stray continuation bytes and bytes that never
// begin a sequence, and counts each other sequence as one character without
// re-checking overlong forms or surrogates.
//
// Both types are immutable once built and may be shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tessera/fst/automaton.h"
#include "tessera/levenshtein/parametric_dfa.h"

namespace tessera::levenshtein {

class LevenshteinDfa final : public fst::Automaton {
 public:
  // The state from which nothing is accepted.
  static constexpr State DEAD = 0;

  State start() const override { return start_; }
  State accept(State state, std::uint8_t byte) const override;
  bool is_match(State state) const override { return (flags_[state] & MATCH) != 0; }
  bool can_match(State state) const override { return (flags_[state] & CAN_MATCH) != 0; }

  // Runs the whole key through the automaton.
  bool matches(std::span<const std::uint8_t> key) const;
  bool matches(std::string_view key) const;

  std::uint32_t num_states() const { return static_cast<std::uint32_t>(flags_.size()); }

 private:
  friend class DfaBuilder;
  LevenshteinDfa() = default;

  static constexpr std::uint8_t MATCH = 1;
  static constexpr std::uint8_t CAN_MATCH = 2;

  // A run of bytes [lo, hi] leading to `target`; bytes outside a state's runs
  // lead to DEAD.
  struct Edge {
    std::uint8_t lo;
    std::uint8_t hi;
    State target;
  };

  State start_ = DEAD;
  std::vector<std::uint8_t> flags_;
  std::vector<std::uint32_t> edge_begin_;  // edges of state s: [edge_begin_[s], edge_begin_[s + 1])
  std::vector<Edge> edges_;
};

class LevenshteinBuilder {
 public:
  // distance at most 2.
  LevenshteinBuilder(std::uint8_t max_distance, bool transposition_cost_one);

  std::uint8_t max_distance() const { return table_.max_distance(); }
  bool transposition_cost_one() const { return table_.transposition_cost_one(); }

  // The automaton of the keys within the distance of `text` (well-formed UTF-8).
  std::shared_ptr<const LevenshteinDfa> build_dfa(std::string_view text) const;
  // The automaton of the keys that begin with a string within the distance.
  std::shared_ptr<const LevenshteinDfa> build_prefix_dfa(std::string_view text) const;

 private:
  std::shared_ptr<const LevenshteinDfa> build(std::string_view text, bool prefix) const;

  ParametricDfa table_;
};

}  // namespace tessera::levenshtein
