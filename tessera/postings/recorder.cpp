#include "tessera/postings/recorder.h"

#include <algorithm>

#include "tessera/common/vint.h"

namespace tessera::postings {

namespace {

// The bytes of the whole list: its inline part in place when that is all of
// it (most terms are seen a few times), otherwise read into buf.bytes.
std::span<const std::uint8_t> read_list(const ArenaByteList& list, const MemoryArena& arena, ReplayBuffers& buf) {
  if (list.len <= EXPULL_INLINE_LEN) return {list.inline_bytes, list.len};
  buf.bytes.clear();
  expull_read_to_end(list, arena, buf.bytes);
  return buf.bytes;
}

}  // namespace

// ---------------------------------------------------------------------------
// DocIdRecorder

void DocIdRecorder::replay(const MemoryArena& arena, const DocIdMapping* mapping, PostingsSink& sink,
                           ReplayBuffers& buf) const {
  auto cursor = read_list(list, arena, buf);
  if (mapping == nullptr) {
    while (!cursor.empty()) sink.write_doc(common::vint_read_u32_unchecked(cursor), 0, {});
    return;
  }
  buf.docs.clear();
  while (!cursor.empty()) buf.docs.push_back(mapping->get_new_doc_id(common::vint_read_u32_unchecked(cursor)));
  std::sort(buf.docs.begin(), buf.docs.end());
  for (std::uint32_t doc : buf.docs) sink.write_doc(doc, 0, {});
}

// ---------------------------------------------------------------------------
// TermFrequencyRecorder

void TermFrequencyRecorder::replay(const MemoryArena& arena, const DocIdMapping* mapping, PostingsSink& sink,
                                   ReplayBuffers& buf) const {
  auto cursor = read_list(list, arena, buf);
  if (mapping == nullptr) {
    while (!cursor.empty()) {
      const std::uint32_t doc = common::vint_read_u32_unchecked(cursor);
      const std::uint32_t tf = cursor.empty() ? current_tf : common::vint_read_u32_unchecked(cursor);
      sink.write_doc(doc, tf, {});
    }
    return;
  }
  buf.doc_values.clear();
  while (!cursor.empty()) {
    const std::uint32_t doc = common::vint_read_u32_unchecked(cursor);
    const std::uint32_t tf = cursor.empty() ? current_tf : common::vint_read_u32_unchecked(cursor);
    buf.doc_values.emplace_back(mapping->get_new_doc_id(doc), tf);
  }
  std::sort(buf.doc_values.begin(), buf.doc_values.end());
  for (const auto& [doc, tf] : buf.doc_values) sink.write_doc(doc, tf, {});
}

// ---------------------------------------------------------------------------
// PositionRecorder

void PositionRecorder::replay(const MemoryArena& arena, const DocIdMapping* mapping, PostingsSink& sink,
                              ReplayBuffers& buf) const {
  auto cursor = read_list(list, arena, buf);
  if (mapping != nullptr) buf.doc_values.clear();
  buf.deltas.clear();
  // The sink takes each position's delta from the one before (the first's
  // from 0): an entry's first value is a position plus one, its delta from
  // the position before it in the document (plus one, or 1 for the first); the
  // values after it are gaps plus one. An entry of the document before
  // continues its run.
  std::uint32_t doc = 0;
  std::size_t start = 0;
  std::uint32_t previous = 1;  // the last position plus one
  bool open = false;
  const auto close_doc = [&] {
    if (mapping == nullptr) {
      sink.write_doc(doc, static_cast<std::uint32_t>(buf.deltas.size() - start),
                     std::span<const std::uint32_t>(buf.deltas).subspan(start));
      buf.deltas.clear();
    } else {
      buf.doc_values.emplace_back(mapping->get_new_doc_id(doc), static_cast<std::uint32_t>(start));
    }
  };
  while (!cursor.empty()) {
    const std::uint32_t entry_doc = common::vint_read_u32_unchecked(cursor);
    if (!open || entry_doc != doc) {
      if (open) close_doc();
      doc = entry_doc;
      start = buf.deltas.size();
      previous = 1;
      open = true;
    }
    if (cursor.empty()) break;
    std::uint32_t v = common::vint_read_u32_unchecked(cursor);
    if (v == 0) continue;
    buf.deltas.push_back(v - previous);
    previous = v;
    while (!cursor.empty()) {
      v = common::vint_read_u32_unchecked(cursor);
      if (v == 0) break;
      buf.deltas.push_back(v - 1);
      previous += v - 1;
    }
  }
  if (open) close_doc();
  if (mapping == nullptr) return;
  // Each document's deltas run from its start to the next document's start.
  buf.docs.clear();  // run ends, by arrival order
  for (std::size_t i = 0; i < buf.doc_values.size(); ++i)
    buf.docs.push_back(i + 1 < buf.doc_values.size() ? buf.doc_values[i + 1].second
                                                     : static_cast<std::uint32_t>(buf.deltas.size()));
  std::vector<std::uint32_t>& order = buf.order;  // indexes into doc_values
  order.resize(buf.doc_values.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return buf.doc_values[a].first < buf.doc_values[b].first; });
  for (std::uint32_t i : order) {
    const auto [doc, start] = buf.doc_values[i];
    const std::uint32_t end = buf.docs[i];
    sink.write_doc(doc, end - start, std::span<const std::uint32_t>(buf.deltas).subspan(start, end - start));
  }
}

}  // namespace tessera::postings
