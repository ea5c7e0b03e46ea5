/*
 * Merges the member streams by keeping the next key of each in a heap and taking off all slots
 * that share the smallest one. A slot cycles between the heap and `next`, and `refill` overwrites
 * its key buffer in place. The slot whose key was handed out stays in `cur_slot_` until the
 * following call.
 */
#include "tessera/fst/fst_union.h"

#include <algorithm>

namespace tessera::fst {
namespace {

// std heap functions keep the largest on top; "after" puts the smallest there.
struct After {
  template <typename S>
  bool operator()(const S& a, const S& b) const {
    const auto order = std::lexicographical_compare_three_way(a.input.begin(), a.input.end(),
                                                              b.input.begin(), b.input.end());
    // Keys compare as unsigned bytes with a prefix first. Slots (b, 1), (a, 9) and (a, 4) leave
    // the heap as (a, 4), (a, 9), (b, 1).
    if (order != 0) return order > 0;
    return a.output > b.output;
  }
};

}  // namespace

FstUnion::FstUnion(std::vector<std::unique_ptr<Streamer>> streams) : streams_(std::move(streams)) {
  // A member has at most one slot in the heap, so this capacity is enough.
  heap_.reserve(streams_.size());
  outs_.reserve(streams_.size());
}

FstResult<FstUnion> FstUnion::create(std::vector<std::unique_ptr<Streamer>> streams) {
  FstUnion u(std::move(streams));
  for (std::size_t i = 0; i < u.streams_.size(); ++i) {
    Slot slot;
    slot.input.reserve(64);
    slot.idx = i;
    if (auto r = u.refill(std::move(slot)); !r) return std::unexpected(std::move(r.error()));
  }
  return u;
}

FstResult<void> FstUnion::refill(Slot slot) {
  auto item = streams_[slot.idx]->next();
  if (!item) return std::unexpected(std::move(item.error()));
  if (!*item) return {};
  slot.input.assign((*item)->key.begin(), (*item)->key.end());
  slot.output = (*item)->output;
  heap_.push_back(std::move(slot));
  std::push_heap(heap_.begin(), heap_.end(), After{});
  return {};
}

FstResult<std::optional<FstUnion::Item>> FstUnion::next() {
  if (error_) return std::unexpected(*error_);
  // Keeps a copy of the error, so every later call fails with it too instead of resuming a partial
  // merge.
  auto fail = [this](FstError e) -> FstResult<std::optional<Item>> {
    heap_.clear();
    cur_slot_.reset();
    error_ = e;
    return std::unexpected(std::move(e));
  };
  // Refilled only now, because the previous item's key is a view into this slot's buffer.
  if (cur_slot_) {
    Slot slot = std::move(*cur_slot_);
    cur_slot_.reset();
    if (auto r = refill(std::move(slot)); !r) return fail(std::move(r.error()));
  }
  if (heap_.empty()) return std::optional<Item>();
  std::pop_heap(heap_.begin(), heap_.end(), After{});
  cur_slot_ = std::move(heap_.back());
  heap_.pop_back();
  outs_.clear();
  outs_.push_back(UnionMemberOutput{cur_slot_->idx, cur_slot_->output});
  while (!heap_.empty() && heap_.front().input == cur_slot_->input) {
    std::pop_heap(heap_.begin(), heap_.end(), After{});
    Slot slot = std::move(heap_.back());
    heap_.pop_back();
    // The output is read before `refill` takes the slot and replaces it with the member's next
    // one.
    outs_.push_back(UnionMemberOutput{slot.idx, slot.output});
    if (auto r = refill(std::move(slot)); !r) return fail(std::move(r.error()));
  }
  return Item{cur_slot_->input, outs_};
}

}  // namespace tessera::fst
