#include "tessera/fst/stream.h"

#include <algorithm>

namespace tessera::fst {
namespace {

std::strong_ordering compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

bool Bound::exceeded_by(std::span<const std::uint8_t> k) const {
  switch (kind) {
    case Kind::Unbounded:
      return false;
    case Kind::Included:
      return compare(k, key) > 0;
    case Kind::Excluded:
      return compare(k, key) >= 0;
  }
  return false;
}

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
    : fst_(std::move(fst)), automaton_(std::move(automaton)), end_(std::move(end)) {
  inp_.reserve(128);
  stack_.reserve(16);
}

// Positions the stream so that its first key is the first one at or after `min`.
// Frames keep the invariant inp_.size() == stack_.size() - 1.
FstResult<void> FstStream::seek(const Bound& min) {
  auto root = fst_.root();
  if (!root) return std::unexpected(std::move(root.error()));
  Automaton::State state = start_state();
  if (min.kind == Bound::Kind::Unbounded || min.key.empty()) {
    stack_.push_back(Frame{*root, 0, 0, state, root->ntrans() == 0});
    return {};
  }
  Node node = *root;
  std::uint64_t out = 0;
  for (std::uint8_t b : min.key) {
    const auto i = node.find_input(b);
    if (!i) {
      const std::size_t j = node.first_input_above(b);
      if (j < node.ntrans()) {
        stack_.push_back(Frame{node, static_cast<std::uint32_t>(j), out, state, false});
      } else {
        stack_.push_back(Frame{node, 0, out, state, true});
      }
      return {};
    }
    const Transition t = node.transition(*i);
    const auto next_trans = static_cast<std::uint32_t>(*i + 1);
    stack_.push_back(Frame{node, next_trans, out, state, next_trans >= node.ntrans()});
    inp_.push_back(b);
    out += t.out;
    if (automaton_) state = automaton_->accept(state, b);
    auto target = fst_.node(t.addr);
    if (!target) return std::unexpected(std::move(target.error()));
    node = *target;
  }
  if (min.kind == Bound::Kind::Included) {
    // Step back onto the last transition so the bound key itself is reported.
    Frame& top = stack_.back();
    --top.trans;
    top.done = false;
    inp_.pop_back();
  } else {
    stack_.push_back(Frame{node, 0, out, state, node.ntrans() == 0});
  }
  return {};
}

FstError FstStream::fail(std::uint64_t addr) {
  stack_.clear();
  error_ = FstError(RawFstError::corrupt_node(addr));
  return *error_;
}

bool FstStream::count_key(std::uint64_t addr) {
  if (++walked_ <= fst_.len()) return true;
  fail(addr);
  return false;
}

FstResult<std::optional<StreamItem>> FstStream::next() {
  if (error_) return std::unexpected(*error_);
  if (empty_output_) {
    const std::uint64_t out = *empty_output_;
    empty_output_.reset();
    if (!count_key(fst_.root_addr())) return std::unexpected(*error_);
    return StreamItem{std::span<const std::uint8_t>(), out};
  }
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (frame.done || (automaton_ && !automaton_->can_match(frame.aut_state))) {
      stack_.pop_back();
      if (!stack_.empty()) inp_.pop_back();  // the root frame has no byte
      continue;
    }
    const Transition t = frame.node.transition(frame.trans);
    ++frame.trans;
    frame.done = frame.trans >= frame.node.ntrans();
    const std::uint64_t out = frame.out + t.out;
    const Automaton::State state = automaton_ ? automaton_->accept(frame.aut_state, t.inp) : 0;

    Frame next;
    if (!fst_.node_into(next.node, t.addr)) return std::unexpected(fail(t.addr));
    if (!next.node.is_final() && next.node.ntrans() == 0) return std::unexpected(fail(t.addr));
    next.out = out;
    next.aut_state = state;
    next.done = next.node.ntrans() == 0;
    stack_.push_back(next);
    const Node& node = next.node;
    inp_.push_back(t.inp);
    if (end_.exceeded_by(inp_)) {
      // Keys come in increasing order: every later key lies beyond the bound too.
      stack_.clear();
      return std::optional<StreamItem>();
    }
    if (node.is_final()) {
      if (!count_key(node.addr())) return std::unexpected(*error_);
      if (!automaton_ || automaton_->is_match(state)) return StreamItem{inp_, out + node.final_output()};
    }
  }
  return std::optional<StreamItem>();
}

}  // namespace tessera::fst
