#include "tessera/collector/top_score_collector.h"

#include <algorithm>
#include <limits>

#include "tessera/core/check.h"

namespace tessera::collector {

namespace {

// The threshold before the heap is full: nothing at or below it is collected.
constexpr Score LOWEST_SCORE = std::numeric_limits<Score>::lowest();

// Whether a ranks before b. Scores that do not compare fall to the document.
template <typename Doc>
bool ranks_before(Score a_score, const Doc& a_doc, Score b_score, const Doc& b_doc) {
  if (a_score > b_score) return true;
  if (a_score < b_score) return false;
  return a_doc < b_doc;
}

// A bounded heap with its worst entry on top (std heaps keep their "largest"
// first, so the comparison says "ranks before").
template <typename Entry, typename Before>
class WorstOnTopHeap {
 public:
  // Room is reserved for at most `expected` entries: a limit may be far larger than
  // what can arrive.
  WorstOnTopHeap(std::size_t capacity, std::size_t expected, Before before) : capacity_(capacity), before_(before) {
    entries_.reserve(std::min(capacity, expected));
  }
  bool full() const { return entries_.size() >= capacity_; }
  const Entry& top() const { return entries_.front(); }
  void push(Entry entry) {
    entries_.push_back(std::move(entry));
    std::push_heap(entries_.begin(), entries_.end(), before_);
  }
  void replace_top(Entry entry) {
    std::pop_heap(entries_.begin(), entries_.end(), before_);
    entries_.back() = std::move(entry);
    std::push_heap(entries_.begin(), entries_.end(), before_);
  }
  // The entries, best first.
  std::vector<Entry> into_sorted() && {
    std::sort_heap(entries_.begin(), entries_.end(), before_);
    return std::move(entries_);
  }

 private:
  std::size_t capacity_;
  Before before_;
  std::vector<Entry> entries_;
};

struct DocBefore {
  bool operator()(const ScoredDoc& a, const ScoredDoc& b) const { return ranks_before(a.score, a.doc, b.score, b.doc); }
};
struct AddressBefore {
  bool operator()(const ScoredAddress& a, const ScoredAddress& b) const {
    return ranks_before(a.score, a.address, b.score, b.address);
  }
};

}  // namespace

TopScoreCollector TopScoreCollector::with_limit(std::size_t limit) {
  TESSERA_CHECK(limit > 0, "Limit must be strictly greater than 0.");
  return TopScoreCollector(limit, 0);
}

std::size_t TopScoreCollector::capacity() const {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  return limit_ > kMax - offset_ ? kMax : limit_ + offset_;
}

TopScoreCollector TopScoreCollector::and_offset(std::size_t offset) const { return TopScoreCollector(limit_, offset); }

Result<TopScoreCollector::Fruit> TopScoreCollector::collect_segment(const query::Weight& weight,
                                                                     std::uint32_t segment_ord,
                                                                     const reader::SegmentReader& reader) const {
  WorstOnTopHeap<ScoredDoc, DocBefore> heap(capacity(), reader.max_doc(), DocBefore{});
  // Only documents strictly above the threshold arrive, and once the heap is
  // full that is its top entry's score: the new entry always replaces the top.
  const auto offer = [&](DocId doc, Score score) -> Score {
    if (!heap.full()) {
      heap.push(ScoredDoc{score, doc});
      return heap.full() ? heap.top().score : LOWEST_SCORE;
    }
    heap.replace_top(ScoredDoc{score, doc});
    return heap.top().score;
  };
  if (const common::AliveBitSet* alive = reader.alive_bitset()) {
    Score threshold = LOWEST_SCORE;
    TESSERA_TRY_VOID(weight.for_each_pruning(LOWEST_SCORE, reader, [&](DocId doc, Score score) -> Score {
      if (alive->is_deleted(doc)) return threshold;
      threshold = offer(doc, score);
      return threshold;
    }));
  } else {
    TESSERA_TRY_VOID(weight.for_each_pruning(LOWEST_SCORE, reader, offer));
  }
  Fruit fruit;
  for (const ScoredDoc& hit : std::move(heap).into_sorted()) {
    fruit.push_back(ScoredAddress{hit.score, DocAddress{segment_ord, hit.doc}});
  }
  return fruit;
}

TopScoreCollector::Fruit TopScoreCollector::merge_fruits(std::vector<Fruit> segment_fruits) const {
  std::size_t arriving = 0;
  for (const Fruit& fruit : segment_fruits) arriving += fruit.size();
  WorstOnTopHeap<ScoredAddress, AddressBefore> heap(capacity(), arriving, AddressBefore{});
  for (Fruit& fruit : segment_fruits) {
    for (ScoredAddress& hit : fruit) {
      if (!heap.full()) {
        heap.push(hit);
      } else if (hit.score > heap.top().score) {
        heap.replace_top(hit);
      }
    }
  }
  Fruit sorted = std::move(heap).into_sorted();
  if (offset_ >= sorted.size()) return {};
  sorted.erase(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(offset_));
  return sorted;
}

}  // namespace tessera::collector
