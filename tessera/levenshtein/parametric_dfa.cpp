/*
 * Builds the query-independent transition table by a breadth-first search over sets of positions.
 * The constructor queues one start set per clipped query length, then works through the queue: for
 * each possible input, step() computes the raw successor and intern() normalizes it, finds its id
 * and queues it when it is new. Ids, queue order and table rows stay aligned, so a lookup can find
 * its row by multiplying the id.
 */
#include "tessera/levenshtein/parametric_dfa.h"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>

#include "tessera/core/check.h"

namespace tessera::levenshtein {

namespace {

struct Builder {
  std::uint8_t d;
  bool transposition;
  std::uint32_t window;
  std::vector<std::vector<Position>> states;
  std::unordered_map<std::string, std::uint32_t> ids;
  std::deque<std::uint32_t> pending;

  // Equal sets give equal keys only once they are sorted and shifted, so intern() does both first.
  static std::string key_of(const std::vector<Position>& set) {
    std::string key;
    for (const Position& p : set) {
      key.push_back(static_cast<char>(p.offset));
      key.push_back(static_cast<char>(p.edits));
      key.push_back(p.transposed ? 't' : 's');
    }
    return key;
  }

  // Closes `set` under deletion, keeps the fewest edits per (offset, kind), sorts
  // it and moves its smallest offset to 0. Returns the interned state and the
  // shift.
  ParametricDfa::Transition intern(std::vector<Position> set, std::uint32_t len) {
    // Goes by index and copies the position because push_back may reallocate. Appended positions
    // are visited too, which follows runs of deletions: with d = 2 and len = 2, (0, 0) adds (1,
    // 1), which adds (2, 2).
    for (std::size_t k = 0; k < set.size(); ++k) {
      const Position p = set[k];
      if (!p.transposed && p.offset < len && p.edits < d) {
        set.push_back({static_cast<std::uint8_t>(p.offset + 1), static_cast<std::uint8_t>(p.edits + 1), false});
      }
    }
    std::sort(set.begin(), set.end(), [](const Position& a, const Position& b) {
      if (a.offset != b.offset) return a.offset < b.offset;
      if (a.transposed != b.transposed) return a.transposed < b.transposed;
      return a.edits < b.edits;
    });
    // The sort put the fewest edits first within each (offset, kind) and std::unique keeps the
    // first: of (1, 0) and (1, 1), (1, 0) stays.
    set.erase(std::unique(set.begin(), set.end(),
                          [](const Position& a, const Position& b) {
                            return a.offset == b.offset && a.transposed == b.transposed;
                          }),
              set.end());
    if (set.empty()) return {ParametricDfa::DEAD, 0};
    // With d = 0, a match turns {(0, 0)} into {(1, 0)}, which is stored as {(0, 0)} again with
    // shift 1.
    const std::uint8_t shift = set.front().offset;
    for (Position& p : set) {
      p.offset = static_cast<std::uint8_t>(p.offset - shift);
      // Positions lie within 2d of each other (see the header); a set wider than
      // that would read query characters outside the window.
      TESSERA_CHECK(p.offset <= 2u * d, "Levenshtein positions spread beyond the window");
    }
    std::string key = key_of(set);
    auto [it, inserted] = ids.try_emplace(std::move(key), static_cast<std::uint32_t>(states.size()));
    if (inserted) {
      states.push_back(std::move(set));
      pending.push_back(it->second);
    }
    return {it->second, shift};
  }

  std::vector<Position> step(const std::vector<Position>& set, std::uint32_t len, std::uint32_t mask) const {
    auto bit = [&](std::uint32_t k) { return k < len && ((mask >> k) & 1u) != 0; };
    std::vector<Position> next;
    for (const Position& p : set) {
      const std::uint8_t off = p.offset;
      const std::uint8_t e = p.edits;
      if (p.transposed) {
        if (bit(off)) next.push_back({static_cast<std::uint8_t>(off + 2), e, false});
        continue;
      }
      if (bit(off)) next.push_back({static_cast<std::uint8_t>(off + 1), e, false});
      if (e < d) {
        const auto e1 = static_cast<std::uint8_t>(e + 1);
        next.push_back({off, e1, false});
        if (off < len) next.push_back({static_cast<std::uint8_t>(off + 1), e1, false});
        // The swap is paid for here. For query "ab", input "ba" and d = 1, 'b' sets bit 1 and
        // gives transposed (0, 1); then 'a' sets bit 0 and gives (2, 1) at no further cost.
        if (transposition && off + 1u < len && bit(off + 1u)) next.push_back({off, e1, true});
      }
    }
    return next;
  }
};

}  // namespace

// Each len from 0 to window_ has 2^len masks, which makes 2^(window_ + 1) - 1 inputs: 31 for d =
// 1, where the window is 4.
ParametricDfa::ParametricDfa(std::uint8_t max_distance, bool transposition_cost_one)
    : max_distance_(max_distance),
      transposition_(transposition_cost_one),
      window_(2u * max_distance + 2u),
      num_inputs_((2u << window_) - 1u) {
  TESSERA_CHECK(max_distance <= 2, "Levenshtein automata serve distances 0 to 2");
  Builder b{max_distance, transposition_cost_one, window_, {}, {}, {}};
  b.states.emplace_back();  // DEAD
  b.ids.emplace(std::string(), DEAD);
  for (std::uint32_t len = 0; len <= window_; ++len) {
    const Transition t = b.intern({Position{0, 0, false}}, len);
    TESSERA_CHECK(t.shift == 0, "the start set begins at the query's first character");
    initial_.push_back(t.state);
  }
  std::vector<Transition> table(num_inputs_);  // the dead set's row: all dead
  transitions_.insert(transitions_.end(), table.begin(), table.end());
  while (!b.pending.empty()) {
    const std::uint32_t id = b.pending.front();
    b.pending.pop_front();
    // Rows are written in id order: ids are handed out in the order states are
    // queued, and the queue is worked through front to back.
    TESSERA_CHECK(transitions_.size() == static_cast<std::size_t>(id) * num_inputs_, "rows out of order");
    for (std::uint32_t len = 0; len <= window_; ++len) {
      for (std::uint32_t mask = 0; mask < (1u << len); ++mask) {
        // step() has returned its own vector before intern() can grow b.states, so the reference
        // to b.states[id] is not used after a reallocation.
        table[input_index(len, mask)] = b.intern(b.step(b.states[id], len, mask), len);
      }
    }
    transitions_.insert(transitions_.end(), table.begin(), table.end());
  }
  states_ = std::move(b.states);
}

std::uint32_t ParametricDfa::initial(std::uint32_t remaining) const {
  return initial_[std::min(remaining, window_)];
}

}  // namespace tessera::levenshtein
