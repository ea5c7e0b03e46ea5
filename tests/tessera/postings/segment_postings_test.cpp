// Cursors over written postings: stepping, seeking, counting, positions,
// block maxima, damaged bytes, and a randomised round trip against a reference.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "postings_fixture.h"
#include "tessera/common/alive_bitset.h"
#include "tessera/postings/position_reader.h"
#include "tessera/scoring/bm25.h"

namespace tessera::postings {
namespace {

using namespace testing;

std::vector<DocEntry> docs_of(std::initializer_list<std::uint32_t> ids) {
  std::vector<DocEntry> docs;
  for (std::uint32_t d : ids) docs.push_back({d, 1, {0}});
  return docs;
}

TEST(SegmentPostings, SeekNeverMovesBackAndEndsOnTerminated) {
  const WrittenField f = write_field(IndexRecordOption::Freq, {{"t", consecutive_docs(10, 300)}});
  SegmentPostings p = f.postings(0, IndexRecordOption::Freq);
  struct Step {
    DocId target, expect;
  };
  for (const Step s : {Step{0, 10}, Step{10, 10}, Step{137, 137}, Step{100, 137}, Step{138, 138}, Step{265, 265},
                       Step{309, 309}, Step{310, TERMINATED}, Step{5, TERMINATED}, Step{TERMINATED, TERMINATED}}) {
    EXPECT_EQ(p.seek(s.target), s.expect) << "target " << s.target;
    EXPECT_EQ(p.doc(), s.expect);
  }
  EXPECT_EQ(p.advance(), TERMINATED);
}

// Seeks one or two documents ahead, as intersections make them, step through
// every slot, over block ends and into the tail just as advance does.
TEST(SegmentPostings, ShortSeeksWalkLikeAdvance) {
  const WrittenField f = write_field(IndexRecordOption::Freq, {{"t", consecutive_docs(10, 128 * 3 + 7)}});
  for (const DocId ahead : {DocId{1}, DocId{2}}) {
    SegmentPostings seeking = f.postings(0, IndexRecordOption::Freq);
    SegmentPostings advancing = f.postings(0, IndexRecordOption::Freq);
    for (DocId d = seeking.doc(); d != TERMINATED;) {
      d = seeking.seek(d + ahead);
      DocId want = advancing.advance();
      if (ahead == 2 && want != TERMINATED) want = advancing.advance();
      ASSERT_EQ(d, want) << "ahead " << ahead;
      ASSERT_EQ(seeking.term_freq(), advancing.term_freq());
    }
    EXPECT_EQ(seeking.advance(), TERMINATED);
  }
}

// Targets above TERMINATED end on it, from the first block, a later one or the tail.
TEST(SegmentPostings, SeekPastTerminatedReturnsIt) {
  const WrittenField f = write_field(IndexRecordOption::Freq, {{"t", consecutive_docs(10, 300)}});
  for (const DocId first : {DocId{0}, DocId{200}, DocId{300}}) {
    SegmentPostings p = f.postings(0, IndexRecordOption::Freq);
    p.seek(first);
    EXPECT_EQ(p.seek(TERMINATED + 1), TERMINATED) << "from " << first;
    EXPECT_EQ(p.seek(0xFFFFFFFFu), TERMINATED);
  }
  SkipReader exhausted;
  EXPECT_FALSE(exhausted.seek(0xFFFFFFFFu));
  EXPECT_EQ(exhausted.last_doc_in_block(), TERMINATED);
}

TEST(SegmentPostings, FillBufferCountsAndAliveDocFreq) {
  const WrittenField f = write_field(IndexRecordOption::Basic, {{"t", docs_of({1, 3, 5, 7, 9})}});
  SegmentPostings p = f.postings(0, IndexRecordOption::Basic);
  std::array<DocId, 3> buf{};
  EXPECT_EQ(p.fill_buffer(buf), 3u);
  EXPECT_EQ(buf, (std::array<DocId, 3>{1, 3, 5}));
  EXPECT_EQ(p.doc(), 7u);
  EXPECT_EQ(p.fill_buffer(buf), 2u);
  EXPECT_EQ(p.doc(), TERMINATED);
  EXPECT_EQ(p.fill_buffer(buf), 0u);

  const std::vector<std::uint32_t> deleted = {3, 9};
  const auto alive = common::AliveBitSet::for_test_from_deleted_docs(deleted, 10);
  SegmentPostings q = f.postings(0, IndexRecordOption::Basic);
  q.advance();  // on 3: counts start at the current document
  EXPECT_EQ(q.alive_doc_freq(alive), 2u);
  EXPECT_EQ(q.doc(), 3u);
  EXPECT_EQ(q.count_alive(alive), 2u);
  EXPECT_EQ(q.doc(), TERMINATED);
  SegmentPostings r = f.postings(0, IndexRecordOption::Basic);
  EXPECT_EQ(r.count_all(), 5u);
  EXPECT_EQ(r.doc(), TERMINATED);
  EXPECT_EQ(r.size_hint(), 5u);

  SegmentPostings empty = SegmentPostings::empty();
  EXPECT_EQ(empty.doc(), TERMINATED);
  EXPECT_EQ(empty.seek(0), TERMINATED);
  EXPECT_EQ(empty.count_all(), 0u);
}

TEST(SegmentPostings, CountsAcrossBlocksFromMidBlock) {
  const WrittenField f = write_field(IndexRecordOption::Freq, {{"t", consecutive_docs(0, 1000)}});
  std::vector<std::uint32_t> deleted;
  for (std::uint32_t d = 0; d < 1000; d += 3) deleted.push_back(d);
  const auto alive = common::AliveBitSet::for_test_from_deleted_docs(deleted, 1000);
  for (DocId start : {0u, 127u, 128u, 500u, 999u}) {
    SegmentPostings p = f.postings(0, IndexRecordOption::Freq);
    p.seek(start);
    std::uint32_t expect = 0;
    for (DocId d = start; d < 1000; ++d) expect += d % 3 != 0;
    EXPECT_EQ(p.alive_doc_freq(alive), expect);
    EXPECT_EQ(p.count_all(), 1000 - start);
  }
}

TEST(BlockSegmentPostings, RequestedBasicStepsOverFrequencies) {
  std::vector<DocEntry> docs = consecutive_docs(0, 300, 1);
  for (std::size_t i = 0; i < docs.size(); ++i) docs[i].tf = 1 + static_cast<std::uint32_t>(i % 7);
  const WrittenField f = write_field(IndexRecordOption::Freq, {{"t", docs}});
  auto block = f.reader->read_block_postings(f.infos[0], IndexRecordOption::Basic);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->freq_decoding(), FreqDecoding::SkipFreq);
  std::vector<DocId> all;
  while (block->block_len() > 0) {
    all.insert(all.end(), block->docs().begin(), block->docs().end());
    block->advance();
  }
  ASSERT_EQ(all.size(), 300u);
  for (std::uint32_t i = 0; i < 300; ++i) ASSERT_EQ(all[i], i);
  SegmentPostings p = f.postings(0, IndexRecordOption::Basic);
  for (DocId d = p.doc(); d != TERMINATED; d = p.advance()) ASSERT_EQ(p.term_freq(), 1u);
}

TEST(BlockSegmentPostings, BlockMaxScores) {
  std::vector<std::uint32_t> lengths(300, 4);
  std::vector<DocEntry> docs = consecutive_docs(0, 300);
  docs[50].tf = 300;  // full block 0: stored as 255, read as 4294967295
  docs[290].tf = 3;   // the tail
  const auto norms = fieldnorm::FieldNormReader::for_test(lengths);
  const WrittenField f = write_field(IndexRecordOption::Freq, {{"t", docs}}, norms, 1200);
  const auto bm25 = scoring::Bm25Weight::for_one_term(300, 300, 4.0f);

  SegmentPostings p = f.postings(0, IndexRecordOption::Freq);
  EXPECT_EQ(p.block_postings().skip_reader().block_info().block_wand_term_freq, 4294967295u);
  EXPECT_EQ(p.block_max_score(norms, bm25), bm25.score(fieldnorm::fieldnorm_to_id(4), 4294967295u));

  // A shallow seek into the tail leaves it undecoded: the bound is the largest score.
  p.shallow_seek(280);
  EXPECT_EQ(p.doc(), 0u);
  EXPECT_EQ(p.last_doc_in_block(), TERMINATED);
  const scoring::Score bound = p.block_max_score(norms, bm25);
  EXPECT_EQ(bound, bm25.max_score());
  EXPECT_EQ(bound, bm25.weight());
  EXPECT_GE(bound, bm25.score(fieldnorm::fieldnorm_to_id(4), 3));

  // Once decoded, the tail's own best document.
  EXPECT_EQ(p.seek(280), 280u);
  EXPECT_EQ(p.block_max_score(norms, bm25), bm25.score(fieldnorm::fieldnorm_to_id(4), 3));
}

// Damaged skip data can give a full block the width 0, so that it takes no bytes and
// the next block starts at the same offset: that block must still be decoded.
TEST(BlockSegmentPostings, EachBlockIsDecodedEvenWhenItStartsWhereTheLastOneDid) {
  for (const IndexRecordOption option : {IndexRecordOption::Basic, IndexRecordOption::Freq}) {
    SCOPED_TRACE(static_cast<int>(option));
    std::vector<DocEntry> docs = consecutive_docs(10, 133);
    for (std::size_t i = 0; i < docs.size(); ++i) docs[i].tf = 1 + static_cast<std::uint32_t>(i % 3);
    const WrittenField f = write_field(option, {{"t", docs}});
    std::vector<std::uint8_t> bytes = f.postings_bytes(0);
    // One skip entry (its length in one VInt byte), the packed block, the tail.
    const std::size_t entry = skip_entry_len(option);
    ASSERT_EQ(bytes[0], 0x80 | entry);
    const std::size_t widths_at = 1 + 4;
    std::size_t packed_len = bitpacker::packed_block_len(bytes[widths_at]);
    bytes[widths_at] = 0;
    if (option != IndexRecordOption::Basic) {
      packed_len += bitpacker::packed_block_len(bytes[widths_at + 1]);
      bytes[widths_at + 1] = 0;
    }
    const auto block_start = bytes.begin() + static_cast<std::ptrdiff_t>(1 + entry);
    bytes.erase(block_start, block_start + static_cast<std::ptrdiff_t>(packed_len));

    auto block = BlockSegmentPostings::open(133, common::OwnedBytes::copy_of(bytes), option, option);
    ASSERT_TRUE(block.has_value()) << block.error().message();
    EXPECT_EQ(block->block_len(), 128u);
    block->advance();  // the tail, at the offset of the empty block
    std::vector<DocId> tail_docs;
    for (std::size_t i = 128; i < 133; ++i) tail_docs.push_back(docs[i].doc);
    EXPECT_EQ(std::vector<DocId>(block->docs().begin(), block->docs().end()), tail_docs);
    if (option != IndexRecordOption::Basic) {
      ASSERT_EQ(block->freqs().size(), 5u);
      for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(block->freq(i), docs[128 + i].tf);
    }
    block->advance();
    EXPECT_EQ(block->block_len(), 0u);
  }
}

TEST(PositionReader, RestartsForAnEarlierOffset) {
  DocEntry d{0, 400, {}};
  for (std::uint32_t i = 0; i < 400; ++i) d.positions.push_back(i * (i % 5 + 1));
  const WrittenField f = write_field(IndexRecordOption::Position, {{"t", {d}}});
  const auto raw = f.positions_bytes(0);
  auto reader = PositionReader::open(common::OwnedBytes::copy_of(raw));
  ASSERT_TRUE(reader.has_value());
  const auto deltas = deltas_of(d.positions);
  auto read = [&](std::uint64_t offset, std::size_t n) {
    std::vector<std::uint32_t> out(n);
    EXPECT_TRUE(reader->read_positions(offset, out).has_value());
    return out;
  };
  const auto first = read(5, 300);  // spans three blocks and the tail
  EXPECT_EQ(first, std::vector<std::uint32_t>(deltas.begin() + 5, deltas.begin() + 305));
  EXPECT_EQ(read(300, 100), std::vector<std::uint32_t>(deltas.begin() + 300, deltas.end()));
  EXPECT_EQ(reader->anchor(), 384u);  // the blocks before the tail are dropped
  EXPECT_EQ(read(5, 300), first);
  std::vector<std::uint32_t> past(2);
  EXPECT_FALSE(reader->read_positions(399, past).has_value());
  EXPECT_FALSE(reader->read_positions(1000, past).has_value());
  EXPECT_EQ(read(0, 1), std::vector<std::uint32_t>{0});
}

// Runs of one to four deltas read in stream order, as documents read them:
// each run lies side by side in the buffer, also when it crosses from one
// block (or the last block) into the next (or the VInt tail). Streams of
// several lengths, with a tail or without, leave every number of blocks to
// the steps that decode the next ones.
TEST(PositionReader, RunsCrossingBlockBordersComeSideBySide) {
  for (const std::uint32_t len : {700u, 300u, 1100u, 1024u}) {
    std::mt19937 rng(11 + len);
    DocEntry d{0, len, {}};
    std::uint32_t p = 0;
    for (std::uint32_t i = 0; i < len; ++i) d.positions.push_back(p += 1 + rng() % (i % 50 == 0 ? 5000 : 9));
    const WrittenField f = write_field(IndexRecordOption::Position, {{"t", {d}}});
    const auto deltas = deltas_of(d.positions);
    SCOPED_TRACE(len);
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
      auto reader = PositionReader::open(common::OwnedBytes::copy_of(f.positions_bytes(0)));
      ASSERT_TRUE(reader.has_value());
      std::mt19937 steps(seed);
      std::uint64_t offset = 0;
      while (true) {
        const std::uint32_t n = 1 + steps() % PositionReader::MAX_RUN;
        if (offset + n > deltas.size()) {
          EXPECT_FALSE(reader->run(offset, n).has_value()) << "run of " << n << " at " << offset;
          break;
        }
        const auto run = reader->run(offset, n);
        ASSERT_TRUE(run.has_value()) << "run of " << n << " at " << offset;
        for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ((*run)[i], deltas[offset + i]) << "at " << offset + i;
        // Mixed with longer copies, as long documents read them.
        if (steps() % 8 == 0 && offset + n + 200 <= deltas.size()) {
          std::vector<std::uint32_t> out(200);
          ASSERT_TRUE(reader->read_positions(offset + n, out).has_value());
          ASSERT_TRUE(std::equal(out.begin(), out.end(), deltas.begin() + static_cast<std::ptrdiff_t>(offset + n)));
          offset += 200;
        }
        offset += n;
      }
    }
  }
}

// Every document's positions, read through the view and through a vector,
// with frequencies that put document runs across every kind of block border.
TEST(SegmentPostings, PositionsOfEveryDocumentMatchTheReference) {
  std::mt19937 rng(5);
  std::vector<DocEntry> docs;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    const std::uint32_t pick = rng() % 100;
    const std::uint32_t tf = pick < 85 ? 1 + rng() % 4 : pick < 98 ? 5 + rng() % 20 : 100 + rng() % 300;
    DocEntry d{i * 2 + static_cast<std::uint32_t>(rng() % 2), tf, {}};
    std::uint32_t p = rng() % 4;
    for (std::uint32_t k = 0; k < tf; ++k) d.positions.push_back(p += k == 0 ? 0 : 1 + rng() % 30);
    docs.push_back(std::move(d));
  }
  const WrittenField f = write_field(IndexRecordOption::Position, {{"t", docs}});
  SegmentPostings p = f.postings(0, IndexRecordOption::Position);
  std::vector<std::uint32_t> copied;
  for (const DocEntry& d : docs) {
    ASSERT_EQ(p.doc(), d.doc);
    const std::uint32_t offset = d.doc % 7;
    const auto view = p.positions_view(offset);
    ASSERT_TRUE(view.has_value()) << "doc " << d.doc;
    ASSERT_EQ(view->size(), d.positions.size()) << "doc " << d.doc;
    for (std::size_t k = 0; k < view->size(); ++k) ASSERT_EQ((*view)[k], d.positions[k] + offset) << "doc " << d.doc;
    if (d.doc % 3 == 0) {
      // Cut at a limit: a prefix of the same positions holding every one up
      // to the limit. Reading on afterwards (below and in the next
      // documents) finds the positions unchanged.
      const std::uint32_t first = d.positions.front() + offset;
      const std::uint32_t last = d.positions.back() + offset;
      for (const std::uint32_t limit : {0u, first, first + (last - first) / 3, last - 1, last, ~0u}) {
        const auto cut = p.positions_view_up_to(offset, limit);
        ASSERT_TRUE(cut.has_value()) << "doc " << d.doc;
        const std::size_t needed = static_cast<std::size_t>(
            std::upper_bound(d.positions.begin(), d.positions.end(), limit - std::min(limit, offset)) -
            d.positions.begin());
        ASSERT_GE(cut->size(), limit >= offset ? needed : 0) << "doc " << d.doc << " limit " << limit;
        ASSERT_LE(cut->size(), d.positions.size()) << "doc " << d.doc;
        for (std::size_t k = 0; k < cut->size(); ++k) {
          ASSERT_EQ((*cut)[k], d.positions[k] + offset) << "doc " << d.doc << " limit " << limit;
        }
      }
    }
    if (d.doc % 3 == 1) {
      // Counted among one to four values, or up to forty (merged four by four
      // with the positions), some of them positions: as many as the
      // reference list and the values share.
      std::vector<std::uint32_t> values;
      const std::size_t want = std::min<std::size_t>(1 + rng() % (rng() % 2 == 0 ? PositionReader::MAX_RUN : 40),
                                                     (d.positions.back() + offset + 8) / 2);
      while (values.size() < want) {
        const std::uint32_t v = rng() % 2 == 0 ? d.positions[rng() % d.positions.size()] + offset
                                               : rng() % (d.positions.back() + offset + 8);
        values.push_back(v);
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
      }
      std::uint32_t shared = 0;
      for (const std::uint32_t v : values) {
        shared += std::binary_search(d.positions.begin(), d.positions.end(), v - std::min(v, offset)) && v >= offset;
      }
      const auto counted = p.count_positions_among(values, offset);
      ASSERT_TRUE(counted.has_value()) << "doc " << d.doc;
      ASSERT_EQ(*counted, shared) << "doc " << d.doc;
    }
    if (d.doc % 5 == 0) {
      // Read again, into a vector: the same positions.
      ASSERT_TRUE(p.positions(copied).has_value());
      ASSERT_EQ(copied, d.positions) << "doc " << d.doc;
    }
    p.advance();
  }
  EXPECT_EQ(p.doc(), TERMINATED);
  const auto at_end = p.positions_view(0);
  ASSERT_TRUE(at_end.has_value());
  EXPECT_TRUE(at_end->empty());
}

TEST(InvertedIndexReader, DamagedBytesAreErrors) {
  struct Case {
    const char* name;
    std::uint32_t doc_freq;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"skip length cut", 128, {0x08}},
      {"skip length beyond data", 128, {0x89, 1, 2}},
      {"skip length not one entry per block", 128, std::vector<std::uint8_t>(20, 0x81)},
      {"doc width above 32", 128, {0x88, 0x7F, 0, 0, 0, 33, 0, 0, 0}},
      {"blocks beyond data", 128, {0x88, 0x7F, 0, 0, 0, 1, 1, 0, 0}},
      {"tail cut", 3, {0x85, 0x84}},
      {"tail vint cut", 1, {0x05}},
      // One-byte values up to a cut or too wide one: opening's shortcut for
      // tails of one-byte values must not take these.
      {"tail frequency vint cut", 2, {0x81, 0x81, 0x81, 0x01}},
      {"tail value above 32 bits", 1, {0x7F, 0x7F, 0x7F, 0x7F, 0x9F, 0x81}},
  };
  for (const Case& c : cases) {
    auto r = BlockSegmentPostings::open(c.doc_freq, common::OwnedBytes::copy_of(c.bytes), IndexRecordOption::Freq,
                                        IndexRecordOption::Freq);
    EXPECT_FALSE(r.has_value()) << c.name;
  }
  // One bad width among many entries is found, wherever it lies, and named.
  for (const std::size_t bad_entry : {0u, 13u, 50u, 63u}) {
    std::vector<std::uint8_t> bytes = {0x00, 0x84};  // 512 bytes of skip entries: 64 of 8 bytes
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint8_t width = i == bad_entry ? 40 : 1;
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(i), 0, 0, 0, 1, width, 0, 1});
    }
    auto r = BlockSegmentPostings::open(64 * 128, common::OwnedBytes::copy_of(bytes), IndexRecordOption::Freq,
                                        IndexRecordOption::Freq);
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(r.error().data_corruption(), nullptr);
    EXPECT_EQ(r.error().data_corruption()->comment, fmt::format("postings block {} claims a bit width above 32", bad_entry));
  }

  const WrittenField f = write_field(IndexRecordOption::Freq, {{"t", docs_of({1, 2})}});
  termdict::TermInfo bad = f.infos[0];
  bad.postings_range.end += 100;
  EXPECT_EQ(f.reader->read_postings(bad, IndexRecordOption::Freq).error().kind(), TesseraError::Kind::DataCorruption);
  // A term without positions asked for its positions.
  auto no_positions = f.reader->read_postings(f.infos[0], IndexRecordOption::Position);
  ASSERT_FALSE(no_positions.has_value());
  ASSERT_NE(no_positions.error().io_error(), nullptr);
  EXPECT_EQ(no_positions.error().io_error()->message(), "Reach end of buffer while reading VInt");

  for (const std::vector<std::uint8_t>& pos :
       {std::vector<std::uint8_t>{}, {0x82, 0x01}, {0x81, 0x21}, {0x81, 0x02, 0x00}}) {
    EXPECT_FALSE(PositionReader::open(common::OwnedBytes::copy_of(pos)).has_value());
  }
}

// Frequencies that claim more positions than the stream holds (a term's
// postings read with another term's positions) are errors at every document,
// never reads past the stream.
TEST(SegmentPostings, PositionsBeyondTheStreamAreErrors) {
  std::vector<DocEntry> many;
  for (std::uint32_t d = 0; d < 300; ++d) many.push_back(DocEntry{d * 2, 3, {1, 4, 9}});
  const WrittenField f =
      write_field(IndexRecordOption::Position, {{"a", {DocEntry{5, 1, {2}}}}, {"t", many}});
  termdict::TermInfo mixed = f.infos[1];
  mixed.positions_range = f.infos[0].positions_range;
  auto p = f.reader->read_postings(mixed, IndexRecordOption::Position);
  ASSERT_TRUE(p.has_value());
  std::vector<std::uint32_t> positions;
  for (DocId d = p->doc(); d != TERMINATED; d = p->advance()) {
    const auto r = p->positions(positions);
    ASSERT_FALSE(r.has_value()) << "doc " << d;
    EXPECT_EQ(r.error().kind(), TesseraError::Kind::DataCorruption);
  }
}

// A shallow seek moves only the skip reader: the current document keeps its
// positions, read first before or after the shallow seek, near or far.
TEST(SegmentPostings, PositionsStayAfterAShallowSeek) {
  std::vector<DocEntry> docs;
  for (std::uint32_t i = 0; i < 1000; ++i) docs.push_back(DocEntry{i * 3, 1 + i % 3, {i, i + 2, i + 5}});
  for (DocEntry& d : docs) d.positions.resize(d.tf);
  const WrittenField f = write_field(IndexRecordOption::Position, {{"t", docs}});
  for (const std::size_t at : {0u, 130u, 300u}) {
    for (const DocId target : {docs[at].doc + 3, docs[at + 200].doc, docs[900].doc, TERMINATED}) {
      for (const bool read_before : {false, true}) {
        SegmentPostings p = f.postings(0, IndexRecordOption::Position);
        ASSERT_EQ(p.seek(docs[at].doc), docs[at].doc);
        std::vector<std::uint32_t> positions;
        if (read_before) {
          ASSERT_TRUE(p.positions(positions).has_value());
        }
        p.shallow_seek(target);
        ASSERT_TRUE(p.positions(positions).has_value());
        EXPECT_EQ(positions, docs[at].positions) << "doc " << docs[at].doc << " target " << target;
        ASSERT_EQ(p.seek(target), target == TERMINATED ? TERMINATED : target);
        if (target == TERMINATED) continue;
        ASSERT_TRUE(p.positions(positions).has_value());
        EXPECT_EQ(positions, docs[target / 3].positions) << "doc " << target;
      }
    }
  }
}

// The reference: every document, frequency and position of one term.
struct RoundTripCase {
  std::uint32_t df;
  IndexRecordOption option;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, MatchesReference) {
  const auto [df, option] = GetParam();
  std::mt19937 rng(df * 7 + static_cast<unsigned>(option));
  std::vector<DocEntry> docs;
  std::uint32_t doc = rng() % 5;
  for (std::uint32_t i = 0; i < df; ++i) {
    // Mostly dense runs, with an occasional wide gap so widths vary per block.
    doc += (rng() % 50 == 0) ? 1 + rng() % 100'000 : 1 + rng() % 4;
    DocEntry d{doc, option == IndexRecordOption::Basic ? 1u : 1 + static_cast<std::uint32_t>(rng() % 5), {}};
    if (option != IndexRecordOption::Basic && rng() % 200 == 0) d.tf = 100 + rng() % 400;
    std::uint32_t p = rng() % 3;
    for (std::uint32_t k = 0; k < d.tf; ++k) {
      d.positions.push_back(p);
      p += 1 + rng() % (rng() % 10 == 0 ? 5000 : 8);
    }
    docs.push_back(std::move(d));
  }
  // A neighbour term on each side checks that ranges are kept apart.
  const WrittenField f = write_field(option, {{"a", docs_of({0, 7})}, {"m", docs}, {"z", docs_of({3})}});
  const IndexRecordOption requested = option;

  SegmentPostings p = f.postings(1, requested);
  EXPECT_EQ(p.size_hint(), df);
  std::vector<std::uint32_t> got;
  for (const DocEntry& d : docs) {
    ASSERT_EQ(p.doc(), d.doc);
    ASSERT_EQ(p.term_freq(), d.tf);
    if (option == IndexRecordOption::Position && (d.doc % 3 == 0)) {
      ASSERT_TRUE(p.positions_with_offset(1, got).has_value());
      ASSERT_EQ(got.size(), d.positions.size());
      for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], d.positions[k] + 1);
    }
    p.advance();
  }
  EXPECT_EQ(p.doc(), TERMINATED);

  // Seeks in increasing targets, with positions read after some of them.
  SegmentPostings s = f.postings(1, requested);
  DocId target = 0;
  const DocId last = docs.back().doc;
  while (true) {
    target += 1 + rng() % (rng() % 4 == 0 ? 3000 : 40);
    if (target > last + 10) break;
    const auto it = std::lower_bound(docs.begin(), docs.end(), target,
                                     [](const DocEntry& d, DocId t) { return d.doc < t; });
    const DocId expect = it == docs.end() ? TERMINATED : it->doc;
    ASSERT_EQ(s.seek(target), expect) << "target " << target;
    if (it == docs.end()) break;
    ASSERT_EQ(s.term_freq(), it->tf);
    if (option == IndexRecordOption::Position && rng() % 4 == 0) {
      ASSERT_TRUE(s.positions(got).has_value());
      ASSERT_EQ(got, it->positions);
    }
  }
  EXPECT_EQ(s.seek(TERMINATED), TERMINATED);
}

std::vector<RoundTripCase> round_trip_cases() {
  std::vector<RoundTripCase> cases;
  for (std::uint32_t df : {1u, 127u, 128u, 129u, 1000u, 100'000u}) {
    for (auto option : {IndexRecordOption::Basic, IndexRecordOption::Freq, IndexRecordOption::Position}) {
      cases.push_back({df, option});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Postings, RoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) {
                           return "df" + std::to_string(info.param.df) + "_" +
                                  std::string(schema::json_name(info.param.option));
                         });

}  // namespace
}  // namespace tessera::postings
