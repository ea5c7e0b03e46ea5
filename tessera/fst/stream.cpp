#include "tessera/fst/stream.h"

#include <algorithm>
#include <cstring>


namespace tessera::fst {

FstStreamBuilder& FstStreamBuilder::ge(std::span<const std::uint8_t> key) {
  min_ = Bound::included(key);
  return *this;
}

FstStreamBuilder& FstStreamBuilder::gt(std::span<const std::uint8_t> key) {
  min_ = Bound::excluded(key);
  return *this;
}

FstStreamBuilder& FstStreamBuilder::le(std::span<const std::uint8_t> key) {
  max_ = Bound::included(key);
  return *this;
}

FstStreamBuilder& FstStreamBuilder::lt(std::span<const std::uint8_t> key) {
  max_ = Bound::excluded(key);
  return *this;
}

FstStreamBuilder& FstStreamBuilder::with_automaton(std::shared_ptr<const Automaton> automaton) {
  automaton_ = std::move(automaton);
  return *this;
}

FstResult<FstStream> FstStreamBuilder::into_stream() const {
  FstStream stream(fst_, automaton_, max_);
  const bool min_admits_empty = min_.kind == Bound::Kind::Unbounded ||
                                (min_.kind == Bound::Kind::Included && min_.key.empty());
  const bool max_admits_empty = !(max_.kind == Bound::Kind::Excluded && max_.key.empty());
  if (min_admits_empty && max_admits_empty &&
      (!automaton_ || automaton_->is_match(automaton_->start()))) {
    auto empty = fst_.empty_final_output();
    if (!empty) return std::unexpected(std::move(empty.error()));
    stream.empty_output_ = *empty;
  }
  if (auto r = stream.seek(min_); !r) return std::unexpected(std::move(r.error()));
  return stream;
}

FstStream::FstStream(Fst fst, std::shared_ptr<const Automaton> automaton, Bound end)
    : fst_(std::move(fst)), automaton_(std::move(automaton)), end_(std::move(end)), key_(128) {
  stack_.reserve(32);
}

FstStream::EndRelation FstStream::extend(EndRelation parent, std::size_t depth, std::uint8_t b) const {
  if (parent != EndRelation::OnBound) return parent;
  const std::size_t n = end_.key.size();
  if (depth >= n) return EndRelation::Beyond;  // a proper extension of the bound key
  const std::uint8_t e = end_.key[depth];
  if (b != e) return b < e ? EndRelation::Below : EndRelation::Beyond;
  return depth + 1 == n && end_.kind == Bound::Kind::Excluded ? EndRelation::Beyond : EndRelation::OnBound;
}

// Positions the stream so that its first key is the first one at or after `min`.
// Every node on the way gets a frame.
FstResult<void> FstStream::seek(const Bound& min) {
  {
    Frame& root = push_frame();
    if (!fst_.node_into(root.node, fst_.root_addr())) {
      depth_ = 0;
      return std::unexpected(FstError(RawFstError::corrupt_node(fst_.root_addr())));
    }
    EndRelation end = EndRelation::Below;
    if (end_.kind != Bound::Kind::Unbounded) {
      const bool empty_excluded = end_.key.empty() && end_.kind == Bound::Kind::Excluded;
      end = empty_excluded ? EndRelation::Beyond : EndRelation::OnBound;
    }
    root.start(0, 0, start_state(), end, root.node.ntrans() == 0);
  }
  if (min.kind == Bound::Kind::Unbounded || min.key.empty()) return {};
  for (std::uint8_t b : min.key) {
    Frame& frame = stack_[depth_ - 1];
    const auto i = frame.node.find_input(b);
    if (!i) {
      const std::size_t j = frame.node.first_input_above(b);
      frame.done = j >= frame.node.ntrans();
      frame.trans = frame.done ? 0 : static_cast<std::uint32_t>(j);
      return {};
    }
    const Transition t = frame.node.transition(*i);
    frame.trans = static_cast<std::uint32_t>(*i + 1);
    frame.done = frame.trans >= frame.node.ntrans();
    const std::uint64_t out = frame.out + t.out;
    const Automaton::State state = automaton_ ? automaton_->accept(frame.aut_state, b) : 0;
    const EndRelation end = extend(frame.end, frame.depth, b);
    const std::size_t depth = frame.depth + 1;
    Frame& next = push_frame();  // `frame` may have moved
    if (!fst_.node_into(next.node, t.addr)) {
      depth_ = 0;
      return std::unexpected(FstError(RawFstError::corrupt_node(t.addr)));
    }
    next.start(out, depth, state, end, next.node.ntrans() == 0);
    put_key_byte(depth - 1, b);
  }
  if (min.kind == Bound::Kind::Included) {
    // Step back onto the last transition so the bound key itself is reported.
    --depth_;
    Frame& top = stack_[depth_ - 1];
    --top.trans;
    top.done = false;
  }
  return {};
}

const FstStream::Join& FstStream::join_at(std::span<const std::uint8_t> bytes, std::uint64_t addr) {
  Join& join = joins_.slot(addr);
  if (join.addr == addr) [[likely]] return join;
  return fill_join(bytes, addr, 0);
}

const FstStream::Join& FstStream::fill_join(std::span<const std::uint8_t> bytes, std::uint64_t addr,
                                            int nesting) {
  // follow_chain_to_join never stops at the empty final node, the value of an
  // unused slot. Whatever the bytes, the entry is what follow_chain gives from
  // `addr` with room for kJoinBytes: the walk from the inner join it reaches,
  // with the room left, is that join's own entry when the entry is no longer
  // than the room (it then stopped short of its own room), which is then
  // taken from the table rather than from the bytes, which were last read
  // long ago.
  // The inputs, with room behind them for an inner entry's bytes, which are
  // copied whole (a copy of its own length takes a slow string move).
  std::array<std::uint8_t, 2 * kJoinBytes> key{};
  std::uint64_t out = 0;
  const Node::Chain chain = Node::follow_chain_to_join(bytes, addr, key.data(), kJoinBytes, out);
  std::size_t len = chain.taken;
  std::uint64_t next = chain.addr;
  if (chain.joined && len < kJoinBytes) {
    const std::size_t room = kJoinBytes - len;
    const Join* inner = nullptr;
    if (const Join& slot = joins_.slot(next); slot.addr == next) {
      inner = &slot;
    } else if (nesting < kJoinNesting) {
      inner = &fill_join(bytes, next, nesting + 1);
    }
    if (inner != nullptr && inner->len <= room) {
      std::memcpy(key.data() + len, inner->key.data(), kJoinBytes);
      len += inner->len;
      out += inner->out;
      next = inner->next;
    } else {
      const Node::Chain rest = Node::follow_chain(bytes, next, key.data() + len, room, out);
      len += rest.taken;
      next = rest.addr;
    }
  }
  // The inner entries filled above may have taken this slot.
  Join& slot = joins_.slot(addr);
  slot.addr = addr;
  slot.next = next;
  slot.out = out;
  slot.len = static_cast<std::uint8_t>(len);
  slot.ends = len < kJoinBytes;
  // Bytes past len, of the inner entry or zero, are never read.
  std::memcpy(slot.key.data(), key.data(), kJoinBytes);
  return slot;
}

FstError FstStream::fail(std::uint64_t addr) {
  depth_ = 0;
  error_ = FstError(RawFstError::corrupt_node(addr));
  return *error_;
}

bool FstStream::count_key(std::uint64_t addr) {
  if (++walked_ <= fst_.len()) return true;
  fail(addr);
  return false;
}

FstResult<std::optional<StreamItem>> FstStream::next() {
  // The rare states apart, so that the walk is reached by a jump.
  if (error_ || empty_output_) [[unlikely]] return next_failed_or_empty();
  return automaton_ ? walk<true>() : walk<false>();
}

FstResult<std::optional<StreamItem>> FstStream::next_failed_or_empty() {
  if (error_) return std::unexpected(*error_);
  const std::uint64_t out = *empty_output_;
  empty_output_.reset();
  if (!count_key(fst_.root_addr())) return std::unexpected(*error_);
  return StreamItem{std::span<const std::uint8_t>(), out};
}

template <bool kWithAutomaton>
FstResult<std::optional<StreamItem>> FstStream::walk() {
  // Kept in locals: the key bytes written below may alias any member.
  const std::span<const std::uint8_t> bytes = fst_.bytes();
  const std::uint64_t version = fst_.version();
  const Automaton* automaton = kWithAutomaton ? automaton_.get() : nullptr;
  while (depth_ > 0) {
    Frame& frame = stack_[depth_ - 1];
    if (frame.done || (kWithAutomaton && !automaton->can_match(frame.aut_state))) {
      --depth_;
      continue;
    }
    Transition t = frame.node.transition(frame.trans);
    ++frame.trans;
    std::uint64_t out = frame.out;
    Automaton::State state = frame.aut_state;
    EndRelation end = frame.end;
    std::size_t len = frame.depth;
    // A frame whose last transition is taken has nothing left for a later key:
    // it goes now rather than at the next visit, as a subtraction rather than
    // a branch.
    depth_ -= frame.trans >= frame.node.ntrans() ? 1 : 0;

    // Follows t, and on through nodes that are not final and have one transition:
    // no later key comes back to them.
    std::uint8_t* key = key_.data();
    std::size_t key_room = key_.size();
    const auto grow = [&] {
      key_.resize(2 * len + 64);
      key = key_.data();
      key_room = key_.size();
    };
    const auto put = [&](std::uint8_t b) {
      if (len == key_room) [[unlikely]] grow();
      key[len++] = b;
    };
    if (!kWithAutomaton && end == EndRelation::Below) {
      // Below the bound every extension of the path stays below it. t's input
      // is the key's next byte; the chains and joins below give the bytes
      // after it, up to the first node they do not walk through.
      out += t.out;
      put(t.inp);
      if (!joins_.ready() && walked_ >= kJoinsAfterKeys) joins_.make();
      std::uint64_t addr = t.addr;
      while (true) {
        const Node::Chain chain = joins_.ready()
                                      ? Node::follow_chain_to_join(bytes, addr, key + len, key_room - len, out)
                                      : Node::follow_chain(bytes, addr, key + len, key_room - len, out);
        len += chain.taken;
        addr = chain.addr;
        if (!chain.joined) {
          if (len < key_room) break;
          grow();
          continue;
        }
        // The entry's bytes are copied whole.
        if (key_room - len <= kJoinBytes) [[unlikely]] grow();
        const Join& join = join_at(bytes, addr);
        std::memcpy(key + len, join.key.data(), kJoinBytes);
        len += join.len;
        out += join.out;
        addr = join.next;
        if (join.ends) break;
      }
      if (addr == kEmptyAddress) {
        // The commonest end of a key: the empty final node, which takes no
        // decode and gets no frame.
        if (!count_key(kEmptyAddress)) return std::unexpected(*error_);
        return StreamItem{std::span<const std::uint8_t>(key, len), out};
      }
      // The node is decoded straight into the frame it gets; a final leaf
      // gives its frame back. A node with one transition (which the chain
      // takes unless its bytes are damaged) gets a frame too, whose one
      // transition the next visit takes.
      Frame& next = push_frame();  // `frame` may have moved
      if (!Node::decode_into(next.node, bytes, version, addr)) return std::unexpected(fail(addr));
      const bool is_final = next.node.is_final();
      if (next.node.ntrans() == 0) {
        if (!is_final) return std::unexpected(fail(addr));
        --depth_;
      }
      next.start(out, len, state, end, false);
      if (is_final) {
        if (!count_key(addr)) return std::unexpected(*error_);
        return StreamItem{std::span<const std::uint8_t>(key, len), out + next.node.final_output()};
      }
      continue;
    }
    // One node at a time, for the automaton and on the bound. The walk decodes
    // into a local, which the compiler keeps in registers, and copies the node
    // reached into its frame.
    Node node;
    while (true) {
      out += t.out;
      if constexpr (kWithAutomaton) state = automaton->accept(state, t.inp);
      end = extend(end, len, t.inp);
      // Most nodes of a key's unshared suffix have one transition: such a
      // node is neither final nor without transitions, and is walked through
      // without a decode unless the automaton or the bound stops there.
      Transition one;
      if (end != EndRelation::Beyond && Node::one_transition(bytes, t.addr, one) &&
          (!kWithAutomaton || automaton->can_match(state))) {
        put(t.inp);
        t = one;
        continue;
      }
      if (!Node::decode_into(node, bytes, version, t.addr)) return std::unexpected(fail(t.addr));
      if (!node.is_final() && node.ntrans() == 0) return std::unexpected(fail(t.addr));
      if (end == EndRelation::Beyond) {
        // Keys come in increasing order: every later key lies beyond the bound too.
        depth_ = 0;
        return std::optional<StreamItem>();
      }
      put(t.inp);
      if (node.is_final() || node.ntrans() != 1 || (kWithAutomaton && !automaton->can_match(state))) break;
      t = node.transition(0);
    }
    // A node without transitions (a final leaf, as the checks above leave it)
    // has nothing for a later key to come back to: it gets no frame.
    if (node.ntrans() != 0) {
      Frame& next = push_frame();  // `frame` may have moved
      next.node = node;
      next.start(out, len, state, end, false);
    }
    if (node.is_final()) {
      if (!count_key(node.addr())) return std::unexpected(*error_);
      if (!kWithAutomaton || automaton->is_match(state)) {
        return StreamItem{std::span<const std::uint8_t>(key_.data(), len), out + node.final_output()};
      }
    }
  }
  return std::optional<StreamItem>();
}

}  // namespace tessera::fst
