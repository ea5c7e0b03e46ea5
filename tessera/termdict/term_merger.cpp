/*
 * Merges term streams by moving them into one FST union, then turns each union item into an owned
 * key and a list of (segment, ordinal) pairs.
 */
#include "tessera/termdict/term_merger.h"

#include <algorithm>
#include <memory>

namespace tessera::termdict {

Result<TermMerger> TermMerger::create(std::vector<TermStreamer> streams) {
  std::vector<TermDictionary> dictionaries;
  dictionaries.reserve(streams.size());
  std::vector<std::unique_ptr<fst::Streamer>> members;
  members.reserve(streams.size());
  for (TermStreamer& s : streams) {
    // Must precede the move of `s` below; both lists share one index, so a union member's index
    // also selects its dictionary.
    dictionaries.push_back(s.dictionary());
    members.push_back(std::make_unique<TermStreamer>(std::move(s)));
  }
  auto u = fst::FstUnion::create(std::move(members));
  if (!u) return std::unexpected(fst_corruption(u.error()));
  return TermMerger(std::move(dictionaries), std::move(*u));
}

Result<bool> TermMerger::advance() {
  auto item = union_.next();
  if (!item) return std::unexpected(fst_corruption(item.error()));
  if (!*item) return false;
  key_.assign((*item)->key.begin(), (*item)->key.end());
  pairs_.clear();
  for (const fst::UnionMemberOutput& o : (*item)->outputs) {
    pairs_.push_back(SegmentTermOrdinal{static_cast<std::size_t>(o.index), o.value});
  }
  // The order current_pairs() promises: outputs from streams 2 and 0 come out as 0, 2.
  std::sort(pairs_.begin(), pairs_.end(),
            [](const SegmentTermOrdinal& a, const SegmentTermOrdinal& b) { return a.segment_ord < b.segment_ord; });
  return true;
}

}  // namespace tessera::termdict
