// Cursor moves against a reference: the skip reader's seek against stepping
// block by block, and random mixes of advance, seek, fill_buffer, shallow
// seeks and positions against the documents as written.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "postings_fixture.h"

namespace tessera::postings {
namespace {

using namespace testing;

// Dense runs with wide gaps now and then, so that block widths vary and a
// seek may cross many blocks; frequencies and positions when the option has them.
std::vector<DocEntry> random_docs(std::uint32_t df, IndexRecordOption option, std::mt19937& rng) {
  std::vector<DocEntry> docs;
  std::uint32_t doc = rng() % 3;
  for (std::uint32_t i = 0; i < df; ++i) {
    doc += rng() % 64 == 0 ? 1 + rng() % 20'000 : 1 + rng() % 3;
    DocEntry d{doc, option == IndexRecordOption::Basic ? 1u : 1 + static_cast<std::uint32_t>(rng() % 4), {}};
    std::uint32_t p = rng() % 5;
    for (std::uint32_t k = 0; k < d.tf; ++k) {
      d.positions.push_back(p);
      p += 1 + rng() % 9;
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

void expect_same_state(const SkipReader& got, const SkipReader& want, DocId target) {
  ASSERT_EQ(got.byte_offset(), want.byte_offset()) << "target " << target;
  ASSERT_EQ(got.position_offset(), want.position_offset()) << "target " << target;
  ASSERT_EQ(got.last_doc_in_block(), want.last_doc_in_block()) << "target " << target;
  ASSERT_EQ(got.prev_last_doc_in_block(), want.prev_last_doc_in_block()) << "target " << target;
  ASSERT_EQ(got.remaining_docs(), want.remaining_docs()) << "target " << target;
  const BlockInfo& a = got.block_info();
  const BlockInfo& b = want.block_info();
  ASSERT_EQ(a.kind, b.kind);
  ASSERT_EQ(a.doc_num_bits, b.doc_num_bits);
  ASSERT_EQ(a.tf_num_bits, b.tf_num_bits);
  ASSERT_EQ(a.tf_sum, b.tf_sum);
  ASSERT_EQ(a.block_wand_fieldnorm_id, b.block_wand_fieldnorm_id);
  ASSERT_EQ(a.block_wand_term_freq, b.block_wand_term_freq);
  ASSERT_EQ(a.num_docs, b.num_docs);
}

class CursorDifferential : public ::testing::TestWithParam<IndexRecordOption> {};

// The skip reader's seek lands where stepping one block at a time does, for
// targets inside the current block, a block ahead, many blocks ahead, in the
// tail and beyond the end.
TEST_P(CursorDifferential, SkipSeekMatchesStepping) {
  const IndexRecordOption option = GetParam();
  std::mt19937 rng(11 + static_cast<unsigned>(option));
  // Lists long enough that one seek steps over more entries than the width
  // sums gather in one round, whatever the entry size, and lists whose far
  // seeks start from checkpoints: as few entries as have any, a whole number
  // of strides with nothing after them, and more.
  for (const std::uint32_t df : {128u, 300u, 128u * 40, 128u * 40 + 77, 128u * 64, 128u * 96 + 3, 128u * 300 + 5}) {
    const auto docs = random_docs(df, option, rng);
    const WrittenField f = write_field(option, {{"t", docs}});
    const SkipReader start = f.postings(0, option).block_postings().skip_reader();
    // Positions before a block: the frequencies of the documents before it.
    std::vector<std::uint64_t> tf_before(docs.size() + 1, 0);
    for (std::size_t i = 0; i < docs.size(); ++i) tf_before[i + 1] = tf_before[i] + docs[i].tf;
    for (const std::uint32_t max_gap : {2u, 300u, 30'000u, 3'000'000u}) {
      SkipReader fast = start;
      SkipReader stepped = start;
      DocId target = 0;
      for (int step = 0; step < 1500; ++step) {
        target += rng() % max_gap;
        bool moved = false;
        while (stepped.last_doc_in_block() < std::min(target, TERMINATED)) {
          stepped.advance();
          moved = true;
        }
        ASSERT_EQ(fast.seek(target), moved) << "target " << target;
        expect_same_state(fast, stepped, target);
        if (option == IndexRecordOption::Position && fast.byte_offset() != SKIP_EXHAUSTED_OFFSET) {
          ASSERT_EQ(fast.position_offset(), tf_before[df - fast.remaining_docs()]) << "target " << target;
        }
        if (target > docs.back().doc) break;
      }
      ASSERT_EQ(fast.seek(TERMINATED + 1), stepped.last_doc_in_block() < TERMINATED);
    }
  }
}

// The vector sum of entry widths and the checkpoints against a plain loop,
// over runs of every length around the vector rounds and the strides, and
// entries with widths above 32.
TEST(SkipWidths, SumsCheckpointsAndMaximumMatchPlainLoop) {
  std::mt19937 rng(5);
  for (const IndexRecordOption option :
       {IndexRecordOption::Basic, IndexRecordOption::Freq, IndexRecordOption::Position}) {
    const std::size_t entry = skip_entry_len(option);
    // Lengths every few entries, and whole numbers of strides, with and
    // without a remainder.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 260; n += 1 + n / 16) lengths.push_back(n);
    for (const std::size_t strides : {2u, 3u, 8u}) {
      lengths.insert(lengths.end(), {strides * SKIP_CHECKPOINT_STRIDE, strides * SKIP_CHECKPOINT_STRIDE + 5});
    }
    for (const std::size_t n : lengths) {
      for (const bool damaged : {false, true}) {
        std::vector<std::uint8_t> bytes(n * entry);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        std::uint64_t want_bits = 0;
        std::uint32_t want_max = 0;
        std::vector<std::uint64_t> want_checkpoints;
        for (std::size_t i = 0; i < n; ++i) {
          std::uint8_t* e = bytes.data() + i * entry;
          e[4] = static_cast<std::uint8_t>(rng() % 33);
          if (option != IndexRecordOption::Basic) e[5] = static_cast<std::uint8_t>(rng() % 33);
        }
        if (damaged && n > 0) bytes[(rng() % n) * entry + (option == IndexRecordOption::Basic ? 4 : 4 + rng() % 2)] =
            static_cast<std::uint8_t>(33 + rng() % 223);
        for (std::size_t i = 0; i < n; ++i) {
          if (i % SKIP_CHECKPOINT_STRIDE == 0) want_checkpoints.push_back(want_bits);
          const std::uint8_t* e = bytes.data() + i * entry;
          const std::uint32_t tf_bits = option == IndexRecordOption::Basic ? 0 : e[5];
          want_bits += e[4] + tf_bits;
          want_max = std::max({want_max, std::uint32_t{e[4]}, tf_bits});
        }
        const SkipWidths got = sum_skip_widths(bytes.data(), n, option);
        ASSERT_EQ(got.max_width, want_max) << "n " << n;
        if (want_max <= 32) {
          ASSERT_EQ(got.bits, want_bits) << "n " << n;
        }
        // Checkpoints before every stride, the one after the last whole
        // stride included; exact whatever the widths.
        if (n % SKIP_CHECKPOINT_STRIDE == 0) want_checkpoints.push_back(want_bits);
        for (const bool wide_loads : {true, false}) {
          const SkipCheckpoints checkpoints = skip_checkpoints(bytes.data(), n, option, wide_loads);
          ASSERT_EQ(checkpoints.total.max_width, want_max) << "n " << n << " wide " << wide_loads;
          if (want_max <= 32) {
            ASSERT_EQ(checkpoints.total.bits, want_bits) << "n " << n << " wide " << wide_loads;
          }
          if (n < 2 * SKIP_CHECKPOINT_STRIDE) {
            ASSERT_EQ(checkpoints.bits, nullptr) << "n " << n;
          } else {
            ASSERT_NE(checkpoints.bits, nullptr) << "n " << n;
            ASSERT_EQ(*checkpoints.bits, want_checkpoints) << "n " << n << " wide " << wide_loads;
          }
        }
      }
    }
  }
}

// Random cursor moves checked after each step against the written documents.
TEST_P(CursorDifferential, RandomMovesMatchReference) {
  const IndexRecordOption option = GetParam();
  std::mt19937 rng(29 + static_cast<unsigned>(option));
  for (const std::uint32_t df : {1u, 127u, 128u, 1000u, 128u * 30 + 5}) {
    const auto docs = random_docs(df, option, rng);
    const WrittenField f = write_field(option, {{"a", {docs.front()}}, {"t", docs}});
    SegmentPostings p = f.postings(1, option);
    std::size_t at = 0;  // the reference cursor: an index into docs
    auto want_doc = [&] { return at < docs.size() ? docs[at].doc : TERMINATED; };
    std::vector<DocId> buffer(300);
    std::vector<std::uint32_t> positions;
    for (int step = 0; step < 3000 && at < docs.size(); ++step) {
      const std::uint32_t op = rng() % 8;
      if (op == 0) {
        ++at;
        ASSERT_EQ(p.advance(), want_doc());
      } else if (op <= 4) {
        // Mostly a few documents ahead, sometimes far or behind.
        static constexpr DocId kAhead[] = {0, 1, 2, 3, 4, 5, 6, 9, 40, 200, 5'000, 100'000};
        const DocId base = want_doc();
        const DocId ahead = kAhead[rng() % std::size(kAhead)];
        const DocId target = rng() % 10 == 0 ? base / 2 : base + ahead;
        if (op == 4) p.shallow_seek(target);  // as block-max scoring does before seeking
        const auto it = std::lower_bound(docs.begin() + static_cast<std::ptrdiff_t>(at), docs.end(), target,
                                         [](const DocEntry& d, DocId t) { return d.doc < t; });
        at = static_cast<std::size_t>(it - docs.begin());
        ASSERT_EQ(p.seek(target), want_doc()) << "target " << target;
      } else if (op == 5) {
        const std::size_t n = 1 + rng() % buffer.size();
        const std::size_t got = p.fill_buffer(std::span(buffer).first(n));
        const std::size_t want = std::min(n, docs.size() - at);
        ASSERT_EQ(got, want);
        for (std::size_t i = 0; i < got; ++i) ASSERT_EQ(buffer[i], docs[at + i].doc) << "buffer slot " << i;
        at += got;
      } else {
        ASSERT_TRUE(p.positions(positions).has_value());
        if (option == IndexRecordOption::Position) {
          ASSERT_EQ(positions, docs[at].positions) << "doc " << docs[at].doc;
        } else {
          ASSERT_TRUE(positions.empty());
        }
      }
      ASSERT_EQ(p.doc(), want_doc());
      if (at < docs.size()) {
        ASSERT_EQ(p.term_freq(), docs[at].tf);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Postings, CursorDifferential,
                         ::testing::Values(IndexRecordOption::Basic, IndexRecordOption::Freq,
                                           IndexRecordOption::Position),
                         [](const auto& info) { return std::string(schema::json_name(info.param)); });

}  // namespace
}  // namespace tessera::postings
