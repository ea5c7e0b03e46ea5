// Ordered streams over the keys of a transducer, optionally limited to a key
// range and to the keys an automaton accepts.
//
// A stream walks the transducer depth first, in increasing input order, with one
// frame per node on the path; keys therefore come out in strictly increasing byte
// order, each with the output `Fst::get` gives. A lower bound seeks straight to
// the first candidate key; the walk stops at the first prefix beyond the upper
// bound.
//
// A damaged node area can hold far more paths than keys (a chain of nodes with two
// transitions each to the node below has 2^depth of them). The walk stays bounded by
// two rules: a node reached through a transition is either final or has transitions
// (a real transducer has no dead ends; the only node without either is the root of an
// empty one), else CorruptNode; and every final node the walk reaches, the empty key
// included and whether or not the automaton accepts it, counts against the trailer's
// key count, whose excess is CorruptNode too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tessera/fst/automaton.h"
#include "tessera/fst/fst.h"
#include "tessera/fst/fst_error.h"
#include "tessera/fst/node.h"

namespace tessera::fst {

// One key of a stream. The key is a view into the stream, valid until its next
// call.
struct StreamItem {
  std::span<const std::uint8_t> key;
  std::uint64_t output = 0;
};

// A stream of (key, output) in increasing key order, as the union consumes it.
// `next` returns none once the stream is exhausted and an error when the
// transducer's bytes turn out to be corrupt (a node out of bounds, or more keys
// than the transducer says it holds); both are final.
class Streamer {
 public:
  virtual ~Streamer() = default;
  virtual FstResult<std::optional<StreamItem>> next() = 0;
};

// A bound of a key range; comparison is bytewise, a proper prefix first.
struct Bound {
  enum class Kind : std::uint8_t { Unbounded, Included, Excluded };

  Kind kind = Kind::Unbounded;
  std::vector<std::uint8_t> key;

  static Bound unbounded() { return Bound{}; }
  static Bound included(std::span<const std::uint8_t> k) { return Bound{Kind::Included, {k.begin(), k.end()}}; }
  static Bound excluded(std::span<const std::uint8_t> k) { return Bound{Kind::Excluded, {k.begin(), k.end()}}; }
};

class FstStream final : public Streamer {
 public:
  FstResult<std::optional<StreamItem>> next() override;

  // A stream remembers where the joins it meets lead (see Join) once it has
  // reached this many keys; a shorter one never sets up the table (64 KiB).
  static constexpr std::uint64_t kJoinsAfterKeys = 512;
  // The most bytes an entry holds.
  static constexpr std::size_t kJoinBytes = 38;

 private:
  friend class FstStreamBuilder;

  // How the path to a frame's node compares with the upper bound: below it (so is
  // every key under the node), equal to a prefix of the bound's key (the bound
  // key itself when the bound includes it), or beyond it. Each frame's relation
  // follows from its parent's and one byte, so no step compares whole keys.
  enum class EndRelation : std::uint8_t { Below, OnBound, Beyond };

  // A node on the path that a later key may come back to: the root, a final node,
  // or one with several transitions. Nodes with a single transition that are not
  // final are walked through without a frame of their own.
  struct Frame {
    Node node;
    std::uint64_t out = 0;    // sum of outputs from the root down to `node`
    std::size_t depth = 0;    // length of the path to `node`: key_[0, depth)
    std::uint32_t trans = 0;  // next transition to explore
    Automaton::State aut_state = 0;
    EndRelation end = EndRelation::Below;
    bool done = false;        // every transition explored (seek sets it; the walk pops a frame as it takes its last)

    // Sets the path to the frame's node, with its first transition next.
    void start(std::uint64_t path_out, std::size_t path_depth, Automaton::State state, EndRelation relation,
               bool explored) {
      out = path_out;
      depth = path_depth;
      trans = 0;
      aut_state = state;
      end = relation;
      done = explored;
    }
  };

  // What follow_chain gives from a join (see Node::follow_chain_to_join) with
  // at most kJoinBytes nodes: the address it stopped at, the outputs' sum and
  // the inputs. The paths of a directory tree join the same few suffixes
  // (".gz", "copyright", ...) over and over; taking them from here saves a
  // walk whose every stored target is a load that waits on the one before.
  // The bytes never change, so an entry holds for the stream's life.
  struct alignas(64) Join {
    std::uint64_t addr = kEmptyAddress;  // the join's address; kEmptyAddress: unused
    std::uint64_t next = 0;
    std::uint64_t out = 0;
    std::uint8_t len = 0;
    bool ends = false;  // len < kJoinBytes: `next` is not a one-transition node
    std::array<std::uint8_t, kJoinBytes> key{};
  };
  static constexpr std::size_t kJoinSlotBits = 10;
  // How deep fill_join goes into the joins inside a join; bounded, so that the
  // bytes, whatever they say, never take the stack deeper.
  static constexpr int kJoinNesting = 4;
  // The table of a stream; a copy of the stream starts without one, so that
  // copies never share it.
  class JoinTable {
   public:
    JoinTable() = default;
    JoinTable(const JoinTable&) {}
    JoinTable(JoinTable&&) = default;
    JoinTable& operator=(const JoinTable&) {
      slots_.reset();
      return *this;
    }
    JoinTable& operator=(JoinTable&&) = default;

    bool ready() const { return slots_ != nullptr; }
    void make() { slots_ = std::make_unique<Join[]>(std::size_t{1} << kJoinSlotBits); }
    Join& slot(std::uint64_t addr) { return slots_[(addr * 0x9E3779B97F4A7C15ull) >> (64 - kJoinSlotBits)]; }

   private:
    std::unique_ptr<Join[]> slots_;
  };

  FstStream(Fst fst, std::shared_ptr<const Automaton> automaton, Bound end);
  FstResult<void> seek(const Bound& min);
  // `next` for a stream that failed (the error again) or has the empty key
  // still to give.
  [[gnu::noinline]] FstResult<std::optional<StreamItem>> next_failed_or_empty();
  // The rest of `next`: the walk to the next key, compiled apart for streams with
  // and without an automaton.
  template <bool kWithAutomaton>
  FstResult<std::optional<StreamItem>> walk();
  // The relation to the upper bound of a path of length `depth` + 1 ending in
  // `b`, where its first `depth` bytes have relation `parent`.
  EndRelation extend(EndRelation parent, std::size_t depth, std::uint8_t b) const;
  // Appends `b` to the key at `len`, growing the buffer when it is full.
  void put_key_byte(std::size_t len, std::uint8_t b) {
    if (len == key_.size()) key_.resize(2 * len + 64);
    key_[len] = b;
  }
  // A frame above the live ones, for its fields to be set; frames are reused.
  Frame& push_frame() {
    if (depth_ == stack_.size()) stack_.emplace_back();
    return stack_[depth_++];
  }
  // The entry for the join at `addr`, filled in by fill_join when its slot held
  // another.
  const Join& join_at(std::span<const std::uint8_t> bytes, std::uint64_t addr);
  // Walks the join at `addr` into its slot, taking the part after the next
  // join it meets from that join's entry, which it fills first when it is not
  // in the table and `nesting` (the joins being filled around this one) is
  // below kJoinNesting.
  const Join& fill_join(std::span<const std::uint8_t> bytes, std::uint64_t addr, int nesting);
  // Counts one more key reached at node `addr`; false (and the stream failed) past the
  // trailer's count.
  bool count_key(std::uint64_t addr);
  FstError fail(std::uint64_t addr);
  Automaton::State start_state() const { return automaton_ ? automaton_->start() : 0; }

  Fst fst_;
  std::shared_ptr<const Automaton> automaton_;
  Bound end_;
  std::optional<std::uint64_t> empty_output_;
  // The path: frames [0, depth_) are live, from the root down. key_ begins with
  // the inputs of the path last walked, which begins with the top frame's path;
  // it is a buffer, its size its capacity.
  std::vector<Frame> stack_;
  std::size_t depth_ = 0;
  std::vector<std::uint8_t> key_;
  std::uint64_t walked_ = 0;  // keys reached so far; never more than the trailer's count
  JoinTable joins_;  // 2^kJoinSlotBits slots by address, once kJoinsAfterKeys were reached
  std::optional<FstError> error_;
};

class FstStreamBuilder {
 public:
  explicit FstStreamBuilder(Fst fst) : fst_(std::move(fst)) {}

  // Each replaces the bound of its side.
  FstStreamBuilder& ge(std::span<const std::uint8_t> key);
  FstStreamBuilder& gt(std::span<const std::uint8_t> key);
  FstStreamBuilder& le(std::span<const std::uint8_t> key);
  FstStreamBuilder& lt(std::span<const std::uint8_t> key);
  // Only keys the automaton accepts; none accepts every key.
  FstStreamBuilder& with_automaton(std::shared_ptr<const Automaton> automaton);

  // The stream, positioned before its first key.
  FstResult<FstStream> into_stream() const;

 private:
  Fst fst_;
  std::shared_ptr<const Automaton> automaton_;
  Bound min_;
  Bound max_;
};

}  // namespace tessera::fst
