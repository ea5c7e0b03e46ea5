#include "tessera/postings/recorder.h"

#include <gtest/gtest.h>

#include "writer_test_support.h"

namespace tessera::postings {
namespace {

using testing::RecordedDoc;
using testing::RecordingSink;

struct Occurrence {
  std::uint32_t doc;
  std::uint32_t position;
};

// Records the occurrences into one recorder value the way the term table does.
template <typename R>
R record_all(MemoryArena& arena, const std::vector<Occurrence>& occurrences) {
  R value{};
  for (const Occurrence& o : occurrences) EXPECT_TRUE(value.record(o.doc, o.position, arena).has_value());
  return value;
}

template <typename R>
std::vector<RecordedDoc> replay(const R& recorder, const MemoryArena& arena, const DocIdMapping* mapping = nullptr) {
  RecordingSink sink;
  EXPECT_TRUE(sink.new_term({}, 0).has_value());
  ReplayBuffers buffers;
  recorder.replay(arena, mapping, sink, buffers);
  return sink.terms[0].docs;
}

template <typename R>
std::vector<std::uint8_t> list_bytes(const R& recorder, const MemoryArena& arena) {
  std::vector<std::uint8_t> out;
  expull_read_to_end(recorder.list, arena, out);
  return out;
}

// doc 3: positions 1, 4; doc 7: position 2.
const std::vector<Occurrence> kTwiceInDoc3 = {{3, 1}, {3, 4}, {7, 2}};

TEST(Recorders, TermTwiceInOneDocument) {
  MemoryArena arena;
  const auto ids = record_all<DocIdRecorder>(arena, kTwiceInDoc3);
  EXPECT_EQ(replay(ids, arena), (std::vector<RecordedDoc>{{3, 0, {}}, {7, 0, {}}}));
  EXPECT_EQ(ids.term_doc_freq(), 0u);

  const auto tf = record_all<TermFrequencyRecorder>(arena, kTwiceInDoc3);
  EXPECT_EQ(replay(tf, arena), (std::vector<RecordedDoc>{{3, 2, {}}, {7, 1, {}}}));
  EXPECT_EQ(tf.term_doc_freq(), 2u);

  const auto pos = record_all<PositionRecorder>(arena, kTwiceInDoc3);
  EXPECT_EQ(replay(pos, arena), (std::vector<RecordedDoc>{{3, 2, {1, 3}}, {7, 1, {2}}}));
  EXPECT_EQ(pos.term_doc_freq(), 2u);
}

TEST(Recorders, ListContentsInTheArena) {
  MemoryArena arena;
  // Doc ids and tfs as VInts: doc 3, tf 2, doc 7 (its tf stays in current_tf).
  const auto tf = record_all<TermFrequencyRecorder>(arena, kTwiceInDoc3);
  EXPECT_EQ(list_bytes(tf, arena), (std::vector<std::uint8_t>{0x83, 0x82, 0x87}));
  EXPECT_EQ(tf.current_tf, 1u);
  // doc 3, pos+1 2, gap+1 4, close 0, doc 7, pos+1 3 (the last document stays open).
  const auto pos = record_all<PositionRecorder>(arena, kTwiceInDoc3);
  EXPECT_EQ(list_bytes(pos, arena), (std::vector<std::uint8_t>{0x83, 0x82, 0x84, 0x80, 0x87, 0x83}));
  // A position below the one before opens a further entry of the document:
  // doc 3, pos+1 6, close, doc 3, pos+1 3, gap+1 1 (the same position again).
  const auto back = record_all<PositionRecorder>(arena, {{3, 5}, {3, 2}, {3, 2}});
  EXPECT_EQ(list_bytes(back, arena), (std::vector<std::uint8_t>{0x83, 0x86, 0x80, 0x83, 0x83, 0x81}));
  EXPECT_EQ(back.term_doc_freq(), 1u);
}

TEST(Recorders, SingleDocumentTerm) {
  MemoryArena arena;
  const auto tf = record_all<TermFrequencyRecorder>(arena, {{9, 0}, {9, 1}, {9, 5}});
  EXPECT_EQ(list_bytes(tf, arena), (std::vector<std::uint8_t>{0x89}));
  EXPECT_EQ(replay(tf, arena), (std::vector<RecordedDoc>{{9, 3, {}}}));

  const auto pos = record_all<PositionRecorder>(arena, {{9, 0}, {9, 5}});
  EXPECT_EQ(list_bytes(pos, arena), (std::vector<std::uint8_t>{0x89, 0x81, 0x86}));
  EXPECT_EQ(replay(pos, arena), (std::vector<RecordedDoc>{{9, 2, {0, 5}}}));
}

TEST(Recorders, ReversingMappingWritesAscendingNewIds) {
  MemoryArena arena;
  // Five documents, reversed: old d becomes 4 - d.
  const DocIdMapping reverse = doc_id_mapping_from_new_to_old({4, 3, 2, 1, 0});
  const std::vector<Occurrence> occurrences = {{0, 0}, {1, 0}, {1, 2}, {3, 1}, {4, 0}, {4, 1}, {4, 2}};

  const auto ids = record_all<DocIdRecorder>(arena, occurrences);
  EXPECT_EQ(replay(ids, arena, &reverse), (std::vector<RecordedDoc>{{0, 0, {}}, {1, 0, {}}, {3, 0, {}}, {4, 0, {}}}));

  const auto tf = record_all<TermFrequencyRecorder>(arena, occurrences);
  EXPECT_EQ(replay(tf, arena, &reverse), (std::vector<RecordedDoc>{{0, 3, {}}, {1, 1, {}}, {3, 2, {}}, {4, 1, {}}}));

  const auto pos = record_all<PositionRecorder>(arena, occurrences);
  EXPECT_EQ(replay(pos, arena, &reverse),
            (std::vector<RecordedDoc>{{0, 3, {0, 1, 1}}, {1, 1, {1}}, {3, 2, {0, 2}}, {4, 1, {0}}}));
}

// The sink gets each document's positions as deltas from the one before
// (the first from 0, wrapping like u32), whatever order the positions come
// in: long gaps, repeats, positions going back (further entries of the
// document) and the largest gaps, with and without a mapping.
TEST(Recorders, PositionDeltasOfEveryOrder) {
  constexpr std::uint32_t kMax = ~std::uint32_t{0};
  const std::vector<std::vector<std::uint32_t>> runs = {
      {0},
      {7, 7, 7},
      {3, 200, 70000, 70001, 3000000},
      {9, 4, 4, 10, 1, 0},
      {0, kMax - 1},
      {kMax - 1, 0, 5},
      {1, 0},
  };
  for (const bool mapped : {false, true}) {
    MemoryArena arena;
    std::vector<Occurrence> occurrences;
    std::vector<RecordedDoc> expected(runs.size());
    for (std::uint32_t d = 0; d < runs.size(); ++d) {
      std::uint32_t previous = 0;
      // Mapped, the documents come back in reverse order.
      RecordedDoc& doc = expected[mapped ? runs.size() - 1 - d : d];
      doc = {mapped ? static_cast<std::uint32_t>(runs.size() - 1 - d) : d, static_cast<std::uint32_t>(runs[d].size()), {}};
      for (const std::uint32_t p : runs[d]) {
        occurrences.push_back({d, p});
        doc.deltas.push_back(p - previous);
        previous = p;
      }
    }
    std::vector<std::uint32_t> new_to_old(runs.size());
    for (std::uint32_t i = 0; i < runs.size(); ++i) new_to_old[i] = static_cast<std::uint32_t>(runs.size() - 1 - i);
    const DocIdMapping reverse = doc_id_mapping_from_new_to_old(new_to_old);
    const auto pos = record_all<PositionRecorder>(arena, occurrences);
    EXPECT_EQ(replay(pos, arena, mapped ? &reverse : nullptr), expected) << mapped;
    EXPECT_EQ(pos.term_doc_freq(), runs.size());
  }
}

TEST(DocIdMapping, InverseOfTheNewToOldList) {
  const DocIdMapping m = doc_id_mapping_from_new_to_old({3, 1, 0, 2});
  EXPECT_EQ(std::vector<std::uint32_t>(m.old_doc_id_to_new().begin(), m.old_doc_id_to_new().end()),
            (std::vector<std::uint32_t>{2, 1, 3, 0}));
  EXPECT_EQ(m.get_new_doc_id(0), 2u);
  EXPECT_EQ(m.get_old_doc_id(0), 3u);
  EXPECT_FALSE(m.is_identity());
  EXPECT_TRUE(doc_id_mapping_from_new_to_old({0, 1, 2}).is_identity());
  const DocIdMapping empty = doc_id_mapping_from_new_to_old({});
  EXPECT_EQ(empty.num_old_doc_ids(), 0u);
}

}  // namespace
}  // namespace tessera::postings
