// Recorders: the per-term state a postings writer keeps in the term table,
// right after the term's key. Each holds an ArenaByteList (28 bytes) whose
// bytes, all 32-bit VInts, lie in the postings arena:
//
//   recorder                value   after the list header          list content
//   DocIdRecorder           32 B    current_doc                    doc, doc, doc, ...
//   TermFrequencyRecorder   40 B    current_doc, current_tf,       doc, tf, doc, tf, ..., doc
//                                   term_doc_freq                  (the last tf stays in current_tf)
//   PositionRecorder        36 B    current_doc, term_doc_freq     doc, pos+1, pos+1, ..., 0, doc, pos+1, ...
//                                                                  (0 closes a document; the last is open)
//
// Replaying a recorder hands its documents, in increasing doc id, to a
// PostingsSink; with a DocIdMapping the ids are translated and re-sorted first.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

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

struct DocIdRecorder {
  ArenaByteList list;
  std::uint32_t current_doc = 0;

  // The value after one occurrence (doc, position); `current` is the stored
  // value, or nullptr for a new term. Nothing changes on an error.
  static ArenaResult<DocIdRecorder> record(const DocIdRecorder* current, std::uint32_t doc, std::uint32_t position,
                                           MemoryArena& arena);
  std::uint32_t term_doc_freq() const noexcept { return 0; }
  void replay(const MemoryArena& arena, const DocIdMapping* mapping, PostingsSink& sink, ReplayBuffers& buf) const;
};

struct TermFrequencyRecorder {
  ArenaByteList list;
  std::uint32_t current_doc = 0;
  std::uint32_t current_tf = 0;
  std::uint32_t doc_freq = 0;

  static ArenaResult<TermFrequencyRecorder> record(const TermFrequencyRecorder* current, std::uint32_t doc,
                                                   std::uint32_t position, MemoryArena& arena);
  std::uint32_t term_doc_freq() const noexcept { return doc_freq; }
  void replay(const MemoryArena& arena, const DocIdMapping* mapping, PostingsSink& sink, ReplayBuffers& buf) const;
};

struct PositionRecorder {
  ArenaByteList list;
  std::uint32_t current_doc = 0;
  std::uint32_t doc_freq = 0;

  static ArenaResult<PositionRecorder> record(const PositionRecorder* current, std::uint32_t doc,
                                              std::uint32_t position, MemoryArena& arena);
  std::uint32_t term_doc_freq() const noexcept { return doc_freq; }
  void replay(const MemoryArena& arena, const DocIdMapping* mapping, PostingsSink& sink, ReplayBuffers& buf) const;
};

static_assert(sizeof(DocIdRecorder) == 32);
static_assert(sizeof(TermFrequencyRecorder) == 40);
static_assert(sizeof(PositionRecorder) == 36);

}  // namespace tessera::postings
