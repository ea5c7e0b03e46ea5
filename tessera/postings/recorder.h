// Recorders: the per-term state a postings writer keeps in the term table,
// right after the term's key. Each holds an ArenaByteList (28 bytes) whose
// bytes, all 32-bit VInts, lie in the postings arena:
//
//   recorder                value   after the list header          list content
//   DocIdRecorder           32 B    current_doc                    doc, doc, doc, ...
//   TermFrequencyRecorder   40 B    current_doc, current_tf,       doc, tf, doc, tf, ..., doc
//                                   term_doc_freq                  (the last tf stays in current_tf)
//   PositionRecorder        40 B    current_doc, term_doc_freq,    doc, pos+1, gap+1, gap+1, ..., 0, doc, pos+1, ...
//                                   last_position                  (0 closes a document; the last is open)
//
// A position list holds the document's first position plus one, then each
// position as its gap from the one before plus one (most gaps take one byte,
// where a position of a long document takes two or three). A position below
// the one before it (pre-tokenized text may come so) has no gap: it opens a
// further entry of the same document with the position itself plus one, and
// replaying joins the entries of a document into one run.
//
// Replaying a recorder hands its documents, in increasing doc id, to a
// PostingsSink; with a DocIdMapping the ids are translated and re-sorted first.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "tessera/common/vint.h"
#include "tessera/core/error.h"
#include "tessera/postings/doc_id_mapping.h"
#include "tessera/postings/expull.h"

namespace tessera::postings {

// Where a writer's terms go when a segment is written: the postings
// serializer, or anything that stands in for it.
class PostingsSink {
 public:
  virtual ~PostingsSink() = default;
  // Opens a term: its value bytes (the Term without its 5-byte header) and the
  // number of documents the recorder counted (0 when it does not count).
  virtual IoResult<void> new_term(std::span<const std::uint8_t> term_value, std::uint32_t term_doc_freq) = 0;
  virtual void write_doc(std::uint32_t doc, std::uint32_t term_freq, std::span<const std::uint32_t> position_deltas) = 0;
  virtual IoResult<void> close_term() = 0;
};

// Scratch space reused across every term replayed.
struct ReplayBuffers {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> deltas;
  std::vector<std::uint32_t> docs;  // also the ends of the position runs
  std::vector<std::pair<std::uint32_t, std::uint32_t>> doc_values;  // (new doc, tf or start in deltas)
  std::vector<std::uint32_t> order;
};

// A recorder value is packed, since it lies unaligned right after its key in
// the term table, and changed there: record adds one occurrence (doc,
// position) of the term; a value whose list is still empty is the term's first
// occurrence. On an error nothing changes.
struct [[gnu::packed]] DocIdRecorder {
  ArenaByteList list;
  std::uint32_t current_doc = 0;

  ArenaResult<void> record(std::uint32_t doc, std::uint32_t position, MemoryArena& arena);
  std::uint32_t term_doc_freq() const noexcept { return 0; }
  void replay(const MemoryArena& arena, const DocIdMapping* mapping, PostingsSink& sink, ReplayBuffers& buf) const;
};

struct [[gnu::packed]] TermFrequencyRecorder {
  ArenaByteList list;
  std::uint32_t current_doc = 0;
  std::uint32_t current_tf = 0;
  std::uint32_t doc_freq = 0;

  ArenaResult<void> record(std::uint32_t doc, std::uint32_t position, MemoryArena& arena);
  std::uint32_t term_doc_freq() const noexcept { return doc_freq; }
  void replay(const MemoryArena& arena, const DocIdMapping* mapping, PostingsSink& sink, ReplayBuffers& buf) const;
};

struct [[gnu::packed]] PositionRecorder {
  ArenaByteList list;
  std::uint32_t current_doc = 0;
  std::uint32_t doc_freq = 0;
  std::uint32_t last_position = 0;  // of the current document

  ArenaResult<void> record(std::uint32_t doc, std::uint32_t position, MemoryArena& arena);
  std::uint32_t term_doc_freq() const noexcept { return doc_freq; }
  void replay(const MemoryArena& arena, const DocIdMapping* mapping, PostingsSink& sink, ReplayBuffers& buf) const;
};

static_assert(sizeof(DocIdRecorder) == 32);
static_assert(sizeof(TermFrequencyRecorder) == 40);
static_assert(sizeof(PositionRecorder) == 40);

// Recording runs once per token: it is inline, and each occurrence is one
// append of at most three VInts, encoded straight into the list.

inline ArenaResult<void> DocIdRecorder::record(std::uint32_t doc, std::uint32_t, MemoryArena& arena) {
  if (list.len != 0 && doc == current_doc) return {};
  if (auto w = expull_write_u32(list, arena, doc); !w) return w;
  current_doc = doc;
  return {};
}

inline ArenaResult<void> TermFrequencyRecorder::record(std::uint32_t doc, std::uint32_t, MemoryArena& arena) {
  if (list.len == 0) {
    if (auto w = expull_write_u32(list, arena, doc); !w) return w;
    current_doc = doc;
    doc_freq = 1;
    current_tf = 1;
    return {};
  }
  if (doc == current_doc) {
    current_tf += 1;
    return {};
  }
  // The closing tf and the new doc go in one append, so that a refusal of the
  // arena leaves the list whole.
  const std::uint32_t tf = current_tf;
  auto w = expull_write_encoded<2 * common::VINT_U32_MAX_LEN>(list, arena, [&](std::uint8_t* out) {
    const std::size_t n = common::vint_encode_u32(tf, out);
    return n + common::vint_encode_u32(doc, out + n);
  });
  if (!w) return w;
  doc_freq += 1;
  current_doc = doc;
  current_tf = 1;
  return {};
}

inline ArenaResult<void> PositionRecorder::record(std::uint32_t doc, std::uint32_t position, MemoryArena& arena) {
  // Most occurrences follow one in the same document, a single VInt: appended
  // on its own, it is written in place in all but the last few bytes of the
  // inline part or a block. A gap of 2^32 - 1 has no VInt (its plus one is 0)
  // and goes as a further entry too.
  const bool first = list.len == 0;
  const bool same_doc = !first && doc == current_doc;
  if (same_doc && position >= last_position && position - last_position != ~std::uint32_t{0}) {
    if (auto w = expull_write_u32(list, arena, position - last_position + 1); !w) return w;
    last_position = position;
    return {};
  }
  // Positions plus one wrap like the u32 they are.
  auto w = expull_write_encoded<3 * common::VINT_U32_MAX_LEN>(list, arena, [&](std::uint8_t* out) {
    std::size_t n = first ? 0 : common::vint_encode_u32(0, out);
    n += common::vint_encode_u32(doc, out + n);
    return n + common::vint_encode_u32(position + 1, out + n);
  });
  if (!w) return w;
  if (!same_doc) doc_freq = first ? 1 : doc_freq + 1;
  current_doc = doc;
  last_position = position;
  return {};
}

}  // namespace tessera::postings
