#include "tessera/levenshtein/levenshtein.h"

#include <deque>
#include <string>
#include <unordered_map>

#include "tessera/core/check.h"
#include "tessera/core/utf8.h"

namespace tessera::levenshtein {

namespace {

// The byte length of the UTF-8 sequence a lead byte begins; 0 for bytes that
// begin none (continuation bytes, C0, C1, F5 to FF).
std::size_t sequence_length_of_lead(std::uint8_t b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

// Builds one query automaton in two passes. The character pass walks the
// universal table along the query: a character state is a (set, base) pair, and
// from each only the characters of its window (the next `window` query
// characters) and "any other character" lead to distinct states. The byte pass
// spells each character transition out over UTF-8: a character state reads a
// lead byte; a multi-byte character of the window continues through a trie of
// its remaining bytes; any other multi-byte character through a run of plain
// continuation states ending at the "other" target.
class DfaBuilder {
 public:
  DfaBuilder(const ParametricDfa& table, std::string_view text, bool prefix) : table_(table), prefix_(prefix) {
    for (std::size_t i = 0; i < text.size();) {
      const core::DecodedChar decoded = core::decode_utf8(text, i);
      TESSERA_CHECK(decoded.valid(), "a Levenshtein automaton needs well-formed UTF-8 text");
      const std::size_t len = decoded.length;
      const std::string_view ch = text.substr(i, len);
      auto [it, inserted] = char_ids_.try_emplace(ch, static_cast<std::uint32_t>(chars_.size()));
      if (inserted) chars_.push_back(ch);
      query_.push_back(it->second);
      i += len;
    }
  }

  std::shared_ptr<const LevenshteinDfa> build() {
    build_character_states();
    build_byte_states();
    std::shared_ptr<LevenshteinDfa> dfa(new LevenshteinDfa());
    dfa->start_ = start_;
    dfa->flags_.resize(edges_.size(), 0);
    for (std::size_t s = 0; s < char_states_.size(); ++s) {
      if (char_states_[s].accepting) dfa->flags_[s] = LevenshteinDfa::MATCH;
    }
    mark_can_match(dfa->flags_);
    dfa->edge_begin_.reserve(edges_.size() + 1);
    for (auto& list : edges_) {
      dfa->edge_begin_.push_back(static_cast<std::uint32_t>(dfa->edges_.size()));
      dfa->edges_.insert(dfa->edges_.end(), list.begin(), list.end());
    }
    dfa->edge_begin_.push_back(static_cast<std::uint32_t>(dfa->edges_.size()));
    return dfa;
  }

 private:
  using State = LevenshteinDfa::State;
  using Edge = LevenshteinDfa::Edge;

  struct CharState {
    std::uint32_t set = ParametricDfa::DEAD;
    std::uint32_t base = 0;
    bool accepting = false;
    // In a prefix automaton an accepting state accepts every continuation.
    bool sink = false;
    // The transition on each distinct character of the window, and on any other.
    std::vector<std::pair<std::uint32_t, State>> on_char;
    State on_other = LevenshteinDfa::DEAD;
  };

  State char_state(std::uint32_t set, std::uint32_t base) {
    if (set == ParametricDfa::DEAD) return LevenshteinDfa::DEAD;
    const std::uint64_t key = static_cast<std::uint64_t>(set) * (query_.size() + 1) + base;
    auto [it, inserted] = char_state_ids_.try_emplace(key, static_cast<State>(char_states_.size()));
    if (inserted) {
      CharState s;
      s.set = set;
      s.base = base;
      for (const Position& p : table_.positions(set)) {
        if (!p.transposed && base + p.offset == query_.size()) s.accepting = true;
      }
      s.sink = prefix_ && s.accepting;
      char_states_.push_back(std::move(s));
      pending_.push_back(it->second);
    }
    return it->second;
  }

  State follow(std::uint32_t set, std::uint32_t base, std::uint32_t len, std::uint32_t mask) {
    const ParametricDfa::Transition t = table_.transition(set, len, mask);
    return char_state(t.state, base + t.shift);
  }

  void build_character_states() {
    char_states_.emplace_back();  // DEAD
    const auto n = static_cast<std::uint32_t>(query_.size());
    start_ = char_state(table_.initial(n), 0);
    while (!pending_.empty()) {
      const State id = pending_.front();
      pending_.pop_front();
      if (char_states_[id].sink) continue;
      // Read by value: char_state() grows char_states_.
      const std::uint32_t set = char_states_[id].set;
      const std::uint32_t base = char_states_[id].base;
      const std::uint32_t len = std::min(n - base, table_.window());
      std::vector<std::pair<std::uint32_t, State>> on_char;
      for (std::uint32_t k = 0; k < len; ++k) {
        const std::uint32_t c = query_[base + k];
        bool seen = false;
        for (const auto& entry : on_char) seen = seen || entry.first == c;
        if (seen) continue;
        std::uint32_t mask = 0;
        for (std::uint32_t j = k; j < len; ++j) {
          if (query_[base + j] == c) mask |= 1u << j;
        }
        on_char.emplace_back(c, follow(set, base, len, mask));
      }
      const State other = follow(set, base, len, 0);
      char_states_[id].on_char = std::move(on_char);
      char_states_[id].on_other = other;
    }
  }

  // A state that reads `count` more continuation bytes and then stands in
  // `target`.
  State continuation(std::uint32_t count, State target) {
    if (target == LevenshteinDfa::DEAD) return LevenshteinDfa::DEAD;
    if (count == 0) return target;
    const std::uint64_t key = (static_cast<std::uint64_t>(target) << 2) | count;
    if (auto it = continuation_ids_.find(key); it != continuation_ids_.end()) return it->second;
    const State id = new_byte_state();
    continuation_ids_.emplace(key, id);
    const State next = continuation(count - 1, target);
    edges_[id].push_back({0x80, 0xBF, next});
    return id;
  }

  // The state of a character state `from` after the first bytes `prefix` of a
  // multi-byte character of its window.
  State partial(State from, std::string prefix) {
    std::string key = std::to_string(from) + ':' + prefix;
    auto [it, inserted] = partial_ids_.try_emplace(std::move(key), 0);
    if (!inserted) return it->second;
    const State id = new_byte_state();
    it->second = id;
    const auto lead = static_cast<std::uint8_t>(prefix[0]);
    const std::size_t remaining = sequence_length_of_lead(lead) - prefix.size();
    std::vector<State> targets(256, LevenshteinDfa::DEAD);
    for (unsigned b = 0x80; b <= 0xBF; ++b) targets[b] = continuation(remaining - 1, char_states_[from].on_other);
    for (const auto& [c, target] : char_states_[from].on_char) {
      const std::string_view enc = chars_[c];
      if (enc.size() <= prefix.size() || enc.substr(0, prefix.size()) != prefix) continue;
      const auto b = static_cast<std::uint8_t>(enc[prefix.size()]);
      targets[b] = enc.size() == prefix.size() + 1 ? target : partial(from, prefix + static_cast<char>(b));
    }
    set_edges(id, targets);
    return id;
  }

  void build_byte_states() {
    edges_.resize(char_states_.size());
    for (State s = 1; s < char_states_.size(); ++s) {
      if (char_states_[s].sink) {
        edges_[s].push_back({0x00, 0xFF, s});
        continue;
      }
      const State other = char_states_[s].on_other;
      std::vector<State> targets(256, LevenshteinDfa::DEAD);
      for (unsigned b = 0; b < 256; ++b) {
        const std::size_t len = sequence_length_of_lead(static_cast<std::uint8_t>(b));
        if (len != 0) targets[b] = continuation(static_cast<std::uint32_t>(len - 1), other);
      }
      for (const auto& [c, target] : char_states_[s].on_char) {
        const std::string_view enc = chars_[c];
        const auto lead = static_cast<std::uint8_t>(enc[0]);
        targets[lead] = enc.size() == 1 ? target : partial(s, std::string(enc.substr(0, 1)));
      }
      set_edges(s, targets);
    }
  }

  State new_byte_state() {
    edges_.emplace_back();
    return static_cast<State>(edges_.size() - 1);
  }

  // Stores a state's transitions as runs of bytes with one target.
  void set_edges(State s, const std::vector<State>& targets) {
    std::vector<Edge> runs;
    for (unsigned b = 0; b < 256; ++b) {
      if (targets[b] == LevenshteinDfa::DEAD) continue;
      if (!runs.empty() && runs.back().hi + 1u == b && runs.back().target == targets[b]) {
        runs.back().hi = static_cast<std::uint8_t>(b);
      } else {
        runs.push_back({static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b), targets[b]});
      }
    }
    edges_[s] = std::move(runs);
  }

  // A state can match when an accepting state is reachable from it: a walk
  // back from the accepting states along reversed edges.
  void mark_can_match(std::vector<std::uint8_t>& flags) const {
    std::vector<std::vector<State>> reverse(edges_.size());
    for (State s = 0; s < edges_.size(); ++s) {
      for (const Edge& e : edges_[s]) reverse[e.target].push_back(s);
    }
    std::vector<State> work;
    for (State s = 0; s < flags.size(); ++s) {
      if (flags[s] & LevenshteinDfa::MATCH) {
        flags[s] |= LevenshteinDfa::CAN_MATCH;
        work.push_back(s);
      }
    }
    while (!work.empty()) {
      const State s = work.back();
      work.pop_back();
      for (State from : reverse[s]) {
        if (!(flags[from] & LevenshteinDfa::CAN_MATCH)) {
          flags[from] |= LevenshteinDfa::CAN_MATCH;
          work.push_back(from);
        }
      }
    }
  }

  const ParametricDfa& table_;
  const bool prefix_;
  std::vector<std::string_view> chars_;  // distinct characters of the query
  std::unordered_map<std::string_view, std::uint32_t> char_ids_;
  std::vector<std::uint32_t> query_;  // the query as character ids
  std::vector<CharState> char_states_;
  std::unordered_map<std::uint64_t, State> char_state_ids_;
  std::deque<State> pending_;
  State start_ = LevenshteinDfa::DEAD;
  std::vector<std::vector<Edge>> edges_;  // by byte state; character states first
  std::unordered_map<std::uint64_t, State> continuation_ids_;
  std::unordered_map<std::string, State> partial_ids_;
};

LevenshteinDfa::State LevenshteinDfa::accept(State state, std::uint8_t byte) const {
  for (std::uint32_t k = edge_begin_[state], end = edge_begin_[state + 1]; k < end; ++k) {
    const Edge& e = edges_[k];
    if (byte < e.lo) break;
    if (byte <= e.hi) return e.target;
  }
  return DEAD;
}

bool LevenshteinDfa::matches(std::span<const std::uint8_t> key) const {
  State s = start_;
  for (std::uint8_t b : key) {
    s = accept(s, b);
    if (s == DEAD) return false;
  }
  return is_match(s);
}

bool LevenshteinDfa::matches(std::string_view key) const {
  return matches(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

LevenshteinBuilder::LevenshteinBuilder(std::uint8_t max_distance, bool transposition_cost_one)
    : table_(max_distance, transposition_cost_one) {}

std::shared_ptr<const LevenshteinDfa> LevenshteinBuilder::build_dfa(std::string_view text) const {
  return build(text, false);
}

std::shared_ptr<const LevenshteinDfa> LevenshteinBuilder::build_prefix_dfa(std::string_view text) const {
  return build(text, true);
}

std::shared_ptr<const LevenshteinDfa> LevenshteinBuilder::build(std::string_view text, bool prefix) const {
  return DfaBuilder(table_, text, prefix).build();
}

}  // namespace tessera::levenshtein
