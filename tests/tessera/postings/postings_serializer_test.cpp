// Byte layout of the postings and positions the serializer writes, read back
// through the cursors.
#include <cstdio>

#include <gtest/gtest.h>

#include "postings_fixture.h"
#include "tessera/common/vint.h"
#include "tessera/fieldnorm/code.h"

namespace tessera::postings {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

TEST(PostingsSerializer, WorkedExampleBytesAndCursor) {
  const std::vector<TermEntry> terms = {{"abc", {{5, 1, {0}}, {9, 2, {1, 4}}, {20, 1, {3}}}}};
  const WrittenField freq = write_field(IndexRecordOption::Freq, terms, std::nullopt, 77);
  // Three documents make no full block, so everything is VInts: the doc deltas 5, 9 - 5 = 4 and 20
  // - 9 = 11, then the frequencies 1, 2, 1. The high bit marks the last byte of each number.
  EXPECT_EQ(freq.postings_bytes(0), (Bytes{0x85, 0x84, 0x8B, 0x81, 0x82, 0x81}));
  EXPECT_EQ(freq.infos[0].doc_freq, 3u);
  // The terms carry positions, but a field with Freq does not write them.
  EXPECT_TRUE(freq.infos[0].positions_range.empty());
  // 77 is the number handed to write_field; the frequencies add up to only 4.
  EXPECT_EQ(freq.reader->total_num_tokens(), 77u);

  struct Case {
    IndexRecordOption requested;
    std::vector<std::uint32_t> tfs;
  };
  // Both cursors read the same bytes. With Basic the stored frequencies are passed over and each
  // document reports 1.
  for (const Case& c : {Case{IndexRecordOption::Freq, {1, 2, 1}}, Case{IndexRecordOption::Basic, {1, 1, 1}}}) {
    SegmentPostings p = freq.postings(0, c.requested);
    EXPECT_EQ(p.size_hint(), 3u);
    std::vector<std::uint32_t> docs, tfs;
    // A new cursor already stands on its first document, so the loop reads before it advances.
    for (DocId d = p.doc(); d != TERMINATED; d = p.advance()) {
      docs.push_back(d);
      tfs.push_back(p.term_freq());
    }
    EXPECT_EQ(docs, (std::vector<std::uint32_t>{5, 9, 20}));
    EXPECT_EQ(tfs, c.tfs);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(p.advance(), TERMINATED);  // also across the 128-slot wrap
    EXPECT_EQ(p.doc(), TERMINATED);
  }

  const WrittenField basic = write_field(IndexRecordOption::Basic, terms);
  EXPECT_EQ(basic.postings_bytes(0), (Bytes{0x85, 0x84, 0x8B}));
}

TEST(PostingsSerializer, FullBlockSkipEntryAndTail) {
  const auto norms = fieldnorm::FieldNormReader::constant(200, 5);
  const std::uint8_t id = fieldnorm::fieldnorm_to_id(5);

  const WrittenField f128 = write_field(IndexRecordOption::Freq, {{"t", consecutive_docs(0, 128)}}, norms, 1000);
  const Bytes b128 = f128.postings_bytes(0);
  ASSERT_EQ(b128.size(), 1u + 8u + 16u + 16u);  // skip length, one entry, docs and tfs at width 1, no tail
  // 0x88 is the skip length 8. The entry is the last doc 127 in four little-endian bytes, the bit
  // widths of docs and frequencies, then the field length id and frequency of the block maximum.
  EXPECT_EQ(Bytes(b128.begin(), b128.begin() + 9), (Bytes{0x88, 0x7F, 0x00, 0x00, 0x00, 0x01, 0x01, id, 0x01}));

  const WrittenField f129 = write_field(IndexRecordOption::Freq, {{"t", consecutive_docs(0, 129)}}, norms, 1000);
  const Bytes b129 = f129.postings_bytes(0);
  ASSERT_EQ(b129.size(), b128.size() + 2);
  EXPECT_EQ(Bytes(b129.end() - 2, b129.end()), (Bytes{0x81, 0x81}));  // doc 128 as 128 - 127, tf 1

  const WrittenField basic = write_field(IndexRecordOption::Basic, {{"t", consecutive_docs(0, 129)}}, norms, 1000);
  const Bytes bb = basic.postings_bytes(0);
  // With Basic the entry shrinks to the last doc and the doc width, 4 + 1 = 5 bytes. One packed
  // block of 16 bytes and a single VInt for doc 128 follow.
  ASSERT_EQ(bb.size(), 1u + 5u + 16u + 1u);
  EXPECT_EQ(Bytes(bb.begin(), bb.begin() + 6), (Bytes{0x85, 0x7F, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(bb.back(), 0x81);
  EXPECT_TRUE(basic.infos[0].positions_range.empty());

  // "position" adds the block's tf sum to the entry.
  const WrittenField pos = write_field(IndexRecordOption::Position, {{"t", consecutive_docs(0, 128, 2)}}, norms, 1000);
  const Bytes bp = pos.postings_bytes(0);
  // 0x8C is the entry length 12. Frequency 2 needs two bits, and the sum 128 * 2 = 256 is stored
  // little-endian as 00 01 00 00 between the widths and the block maximum.
  EXPECT_EQ(Bytes(bp.begin(), bp.begin() + 13),
            (Bytes{0x8C, 0x7F, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00, id, 0x02}));
}

TEST(PostingsSerializer, TermRangesAreContiguous) {
  std::vector<TermEntry> terms;
  // The sizes 50, 110, 170, 230 and 290 cover terms with no full block, with one and with two.
  for (std::uint32_t t = 0; t < 5; ++t) terms.push_back({"term" + std::to_string(t), consecutive_docs(t, 50 + 60 * t, 2)});
  const WrittenField f = write_field(IndexRecordOption::Position, terms);
  for (std::size_t i = 1; i < terms.size(); ++i) {
    EXPECT_EQ(f.infos[i].postings_range.start, f.infos[i - 1].postings_range.end);
    EXPECT_EQ(f.infos[i].positions_range.start, f.infos[i - 1].positions_range.end);
  }
  EXPECT_EQ(f.infos[0].postings_range.start, 0u);
  // The last range ends at the end of the slice, so no bytes are left behind the terms.
  EXPECT_EQ(f.infos.back().postings_range.end, f.reader->postings_slice().len());
  EXPECT_EQ(f.infos.back().positions_range.end, f.reader->positions_slice().len());
}

// A block of 128 documents of length 5 and tf 1, except the ones given.
struct BlockMaxCase {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>> special;  // doc -> (length, tf)
  std::uint32_t expect_length;
  // Held in one byte, so frequencies above 255 are expected as 255.
  std::uint32_t expect_tf_byte;
};

TEST(PostingsSerializer, BlockMaxima) {
  const std::vector<BlockMaxCase> cases = {
      {"tf capped at 255", {{40, {5, 300}}}, 5, 255},
      {"shorter field wins at equal tf", {{10, {30, 3}}, {20, {2, 3}}}, 2, 3},
      // Both ratios round to exactly 1.0f: the later document wins the tie.
      {"tie goes to the later doc", {{5, {10, 1u << 30}}, {100, {20, 1u << 30}}}, 20, 255},
      {"tie goes to the later doc, swapped", {{5, {20, 1u << 30}}, {100, {10, 1u << 30}}}, 10, 255},
  };
  for (const BlockMaxCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> lengths(128, 5);
    std::vector<DocEntry> docs = consecutive_docs(0, 128);
    for (const auto& [doc, lt] : c.special) {
      // Length and frequency of a document are changed together, as the block maximum depends on
      // both. The positions stay as they were, which does no harm with Freq.
      lengths[doc] = lt.first;
      docs[doc].tf = lt.second;
    }
    // 5 * 128 tokens over 128 documents keep the nominal average length at 5; the special
    // documents are not counted in.
    const WrittenField f = write_field(IndexRecordOption::Freq, {{"t", docs}},
                                       fieldnorm::FieldNormReader::for_test(lengths), 5 * 128);
    const Bytes b = f.postings_bytes(0);
    // The skip length takes one byte, the last doc four and the two widths one each, so the block
    // maximum starts at index 7.
    EXPECT_EQ(b[7], fieldnorm::fieldnorm_to_id(c.expect_length));
    EXPECT_EQ(b[8], c.expect_tf_byte);
  }

  // Without field norms there is no block maximum.
  const WrittenField none = write_field(IndexRecordOption::Freq, {{"t", consecutive_docs(0, 128, 3)}});
  EXPECT_EQ(none.postings_bytes(0)[7], 0);
  EXPECT_EQ(none.postings_bytes(0)[8], 0);
}

TEST(PositionSerializer, ThreeHundredDeltas) {
  // Doc 1 has 100 positions, doc 2 has 200: 300 deltas in one stream.
  DocEntry d1{1, 100, {}}, d2{2, 200, {}};
  for (std::uint32_t i = 0; i < 100; ++i) d1.positions.push_back(i * 3);
  // Deltas start afresh for each document: the first one here is 1000, not the distance from the
  // last position of doc 1. The first block holds the 100 deltas of doc 1 and 28 of doc 2.
  for (std::uint32_t i = 0; i < 200; ++i) d2.positions.push_back(1000 + i * 500);
  const WrittenField f = write_field(IndexRecordOption::Position, {{"t", {d1, d2}}});
  const Bytes pos = f.positions_bytes(0);
  ASSERT_GE(pos.size(), 3u);
  // A VInt with the number of full blocks: 300 = 2 * 128 + 44. One byte of bit width per block
  // follows.
  EXPECT_EQ(pos[0], 0x82);
  // 128 values at w bits take 16 * w bytes, so the two widths give the size of the packed part.
  const std::size_t blocks = 16u * pos[1] + 16u * pos[2];
  ASSERT_GE(pos.size(), 3 + blocks);
  std::span<const std::uint8_t> tail(pos.data() + 3 + blocks, pos.size() - 3 - blocks);
  std::size_t vints = 0;
  while (!tail.empty()) {
    ASSERT_TRUE(common::vint_read(tail).has_value());
    ++vints;
  }
  // The 44 deltas that do not fill a block are single VInts, counted here until the bytes run out.
  EXPECT_EQ(vints, 44u);

  SegmentPostings p = f.postings(0, IndexRecordOption::Position);
  std::vector<std::uint32_t> got;
  ASSERT_TRUE(p.positions(got).has_value());
  EXPECT_EQ(got, d1.positions);
  EXPECT_EQ(p.advance(), 2u);
  // The offset 7 is added to each position. The result vector is reused, and the size check shows
  // that its old contents were replaced.
  ASSERT_TRUE(p.positions_with_offset(7, got).has_value());
  ASSERT_EQ(got.size(), 200u);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], d2.positions[i] + 7);
}

// The postings of `term` as written, which must give its documents (ids,
// frequencies and positions) and then end.
void expect_postings(SegmentPostings& p, const TermEntry& term) {
  std::vector<std::uint32_t> got;
  for (const DocEntry& d : term.docs) {
    // A failed ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_EQ(p.doc(), d.doc) << term.key;
    ASSERT_EQ(p.term_freq(), d.tf) << term.key;
    ASSERT_TRUE(p.positions(got).has_value());
    ASSERT_EQ(got, d.positions) << term.key << " doc " << d.doc;
    p.advance();
  }
  ASSERT_EQ(p.doc(), TERMINATED) << term.key;
}

// Documents of one position each fill the blocks of 128 deltas one delta at
// a time (the second block fills on one); one document of three positions
// straddles the end of the first block. Every document reads back its own.
TEST(PositionSerializer, OneDeltaDocumentsFillBlocks) {
  std::vector<DocEntry> docs;
  for (std::uint32_t i = 0; i < 300; ++i) {
    DocEntry d{i, 1, {i % 37}};
    // Documents 0 to 125 supply 126 deltas. The deltas 5 and 4 of this one complete the block of
    // 128, and 391 opens the next.
    if (i == 126) d = DocEntry{i, 3, {5, 9, 400}};
    docs.push_back(std::move(d));
  }
  const WrittenField f = write_field(IndexRecordOption::Position, {{"t", docs}});
  SegmentPostings p = f.postings(0, IndexRecordOption::Position);
  ASSERT_NO_FATAL_FAILURE(expect_postings(p, {"t", docs}));
}

// Closed terms reach the output in chunks: many small terms, some with full
// blocks, take both files well past a chunk, and every term still reads back
// from where its ranges say.
TEST(PostingsSerializer, ManyTermsReadBackAcrossChunks) {
  std::vector<TermEntry> terms;
  for (std::uint32_t t = 0; t < 30'000; ++t) {
    char key[16];
    // Zero padding makes the byte order of the keys follow the numbers; without it k10 would sort
    // before k9 and be refused.
    std::snprintf(key, sizeof key, "k%06u", t);
    // 130 documents make one full block and a tail of two; the other terms have one to three
    // documents and only a tail.
    const std::uint32_t ndocs = t % 997 == 0 ? 130 : 1 + t % 3;
    TermEntry term{key, {}};
    for (std::uint32_t i = 0; i < ndocs; ++i) {
      DocEntry d{i * 7 + t % 5, 1 + (t + i) % 3, {}};
      for (std::uint32_t k = 0; k < d.tf; ++k) d.positions.push_back(t % 11 + 40 * k);
      term.docs.push_back(std::move(d));
    }
    terms.push_back(std::move(term));
  }
  const WrittenField f = write_field(IndexRecordOption::Position, terms);
  // Guards the purpose of the test: files that stayed small would not show that terms survive the
  // move from one chunk to the next.
  ASSERT_GT(f.idx_file.size(), 64u * 1024);
  ASSERT_GT(f.pos_file.size(), 64u * 1024);
  // Checks every seventh term to save time. The terms with full blocks are still sampled, as 0,
  // 6979 and 13958 are multiples of both 7 and 997.
  for (std::size_t t = 0; t < terms.size(); t += 7) {
    SegmentPostings p = f.postings(t, IndexRecordOption::Position);
    ASSERT_NO_FATAL_FAILURE(expect_postings(p, terms[t]));
  }
}

// Opens a second term without close_term on the first. It is a function of its own so that
// EXPECT_DEATH can run the whole setup in the process that dies.
void open_two_terms() {
  std::vector<std::uint8_t> a, b, c;
  auto s = open_inverted_index_serializer(std::make_unique<SinkWriter>(a), std::make_unique<SinkWriter>(b),
                                          std::make_unique<SinkWriter>(c), text_schema(IndexRecordOption::Freq));
  auto f = s->open_field_postings_serializer(schema::Field(0), 0, std::nullopt);
  (void)f->new_term(key_bytes("a"), 1);
  (void)f->new_term(key_bytes("b"), 1);
}

TEST(PostingsSerializerDeathTest, NewTermWhileOpen) {
  EXPECT_DEATH(open_two_terms(), "Called new_term, while the previous term was not closed\\.");
}

void write_doc_at_terminated() {
  std::vector<std::uint8_t> a, b, c;
  auto s = open_inverted_index_serializer(std::make_unique<SinkWriter>(a), std::make_unique<SinkWriter>(b),
                                          std::make_unique<SinkWriter>(c), text_schema(IndexRecordOption::Freq));
  auto f = s->open_field_postings_serializer(schema::Field(0), 0, std::nullopt);
  (void)f->new_term(key_bytes("a"), 1);
  // Cursors return TERMINATED to say that they are done, so a document with that id would read as
  // the end of the list.
  f->write_doc(TERMINATED, 1, {});
}

TEST(PostingsSerializerDeathTest, DocumentAtTerminatedStops) {
  EXPECT_DEATH(write_doc_at_terminated(), "document id at or above TERMINATED");
}

TEST(PostingsSerializer, RefusedKeyIsAnError) {
  std::vector<std::uint8_t> a, b, c;
  auto s = open_inverted_index_serializer(std::make_unique<SinkWriter>(a), std::make_unique<SinkWriter>(b),
                                          std::make_unique<SinkWriter>(c), text_schema(IndexRecordOption::Freq));
  auto f = s->open_field_postings_serializer(schema::Field(0), 0, std::nullopt);
  // new_term returns the ordinal of the term, counted from 0.
  ASSERT_EQ(*f->new_term(key_bytes("b"), 1), 0u);
  f->write_doc(0, 1, {});
  ASSERT_TRUE(f->close_term().has_value());
  // a sorts before b and is refused. The refusal must leave no term open and use up no ordinal:
  // the next call would otherwise stop the process, or return 2 instead of 1.
  EXPECT_FALSE(f->new_term(key_bytes("a"), 1).has_value());
  // The serializer is still usable after the refusal.
  EXPECT_EQ(*f->new_term(key_bytes("c"), 1), 1u);
}

}  // namespace
}  // namespace tessera::postings
