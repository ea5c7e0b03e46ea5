/*
 * Checks segment merging from its single steps up to whole merges. The steps (merge order,
 * document limit, token totals, position gaps) are called directly with small inputs. The other
 * tests write segments through the fixture, delete some documents, and look either at the merger's
 * readers and document mapping or at the merged segment read back. The differential test ties
 * these together: it uses the mapping to build the expected document list, indexes that list
 * afresh and compares everything both segments hold.
 */
#include "tessera/indexer/merger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tessera/fieldnorm/reader.h"
#include "tessera/indexer/merger_steps.h"
#include "tessera/schema/facet.h"
#include "tests/support/segment_fixture.h"
#include "tests/support/set_up.h"
#include "tests/tessera/indexer/indexer_fixture.h"

namespace tessera::indexer {
namespace {

using schema::Document;
using schema::Field;
using testing::Posting;

using namespace testing;  // the fields of the test schema

// The name has to match the schema's "size" entry, which is kSize. Both the segment writer and the
// merger work from these settings.
index::IndexSettings sorted_by_size(index::Order order) {
  index::IndexSettings settings;
  settings.sort_by_field = index::IndexSortByField{"size", order};
  return settings;
}

Document doc_of(std::string title, std::uint64_t size) {
  Document doc;
  doc.add_text(kTitle, std::move(title));
  doc.add_u64(kSize, size);
  return doc;
}

// Titles carry the position in the list: sizes {1, 4, 6} with prefix "a" give a0, a1 and a2. A
// document can therefore still be recognised after sorting or merging has moved it.
std::vector<Document> docs_of_sizes(std::initializer_list<std::uint64_t> sizes, const std::string& prefix) {
  std::vector<Document> docs;
  for (std::uint64_t size : sizes) docs.push_back(doc_of(prefix + std::to_string(docs.size()), size));
  return docs;
}

// Keeps the given order. The merger may drop or reorder segments, so a position in this list is
// not a segment ordinal of the mapping.
std::vector<index::Segment> segments_of(const index::Index& index, const std::vector<index::SegmentMeta>& metas) {
  std::vector<index::Segment> segments;
  for (const auto& meta : metas) segments.emplace_back(index, meta);
  return segments;
}

// Merges `metas` into a new segment and gives its meta.
index::SegmentMeta merge(const index::Index& index, const std::vector<index::SegmentMeta>& metas) {
  // Schema and settings come from the index handle passed in, so merging the same segments through
  // a handle with other settings can give another order or store compression.
  auto merger = index_merger_new(index.schema(), index.settings(), segments_of(index, metas));
  ::tessera::testing::require_set_up(merger);
  auto target = index::create_segment(index);
  auto serializer = SegmentSerializer::open(*target, true);
  ::tessera::testing::require_set_up(serializer);
  // Writing consumes both the merger and the serializer. A test that wants the mapping as well
  // builds a merger of its own.
  auto written = std::move(*merger).write(std::move(*serializer));
  EXPECT_TRUE(written) << written.error().message();
  // The document count is known only once the write has returned, so the meta gets its max_doc
  // here. A failed write is reported above and leaves a count of 0.
  index::Segment merged = target->with_max_doc(written.value_or(0));
  merged.meta().untrack_temp_docstore();
  return merged.meta();
}

using Entries = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // (segment ordinal, old doc)
Entries entries_of(const std::vector<fastfield::DocAddressInSegment>& docs) {
  Entries out;
  for (const auto& d : docs) out.emplace_back(d.segment_ord, d.doc);
  return out;
}

// Each step takes the best head among the segments, then moves on in that segment. In the first
// row 1 comes from segment 0, 2 and 3 from segment 1, then 4 from segment 0 again. The row of
// equal keys pins the order 0, 1, 3, 2, so a merge that breaks ties differently fails even though
// its output is sorted.
TEST(KWayMergeOrder, FollowsTheHeapSteps) {
  const struct {
    std::vector<std::vector<std::uint64_t>> keys;  // by segment, by live doc
    index::Order order;
    Entries expected;
  } rows[] = {
      {{{1, 4, 6}, {2, 3, 5}}, index::Order::Asc, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 2}, {0, 2}}},
      // Equal keys in different segments do not come out in segment order.
      {{{5, 9}, {5}, {5}, {5}}, index::Order::Asc, {{0, 0}, {1, 0}, {3, 0}, {2, 0}, {0, 1}}},
      {{{6, 4, 1}, {5, 3, 2}}, index::Order::Desc, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {1, 2}, {0, 2}}},
      // A segment without live documents has no cursor.
      {{{}, {2}, {1}}, index::Order::Asc, {{2, 0}, {1, 0}}},
      {{}, index::Order::Asc, {}},
  };
  // All documents count as live here, so a document id is also its position in the row's keys and
  // the callback can index them directly.
  for (const auto& row : rows) {
    std::vector<std::vector<std::uint32_t>> live;
    for (const auto& keys : row.keys) {
      std::vector<std::uint32_t> docs(keys.size());
      for (std::uint32_t d = 0; d < docs.size(); ++d) docs[d] = d;
      live.push_back(docs);
    }
    auto order = kway_merge_order(
        live, [&](std::uint32_t ord, std::uint32_t doc) { return row.keys[ord][doc]; }, row.order);
    EXPECT_EQ(entries_of(order), row.expected);
  }
}

// The count must stay below 2^31: 2147483647 passes and 2147483648 is refused. The wording of the
// error is compared exactly.
TEST(IndexMergerLimit, FewerThanTwoToTheThirtyOneDocuments) {
  EXPECT_TRUE(check_merged_doc_count(2'147'483'647));
  auto refused = check_merged_doc_count(2'147'483'648ull);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), TesseraError::Kind::InvalidArgument);
  EXPECT_EQ(*refused.error().text(),
            "The segment resulting from this merge would have 2147483648 docs,which exceeds the limit 2147483648.");
}

// The index has no sort field, so its merges stack segments in the order given, one after the
// other.
class IndexMergerTest : public ::testing::Test {
 protected:
  testing::TestIndex index{indexer_test_schema()};

  // Deletions are applied after the segment is written, so the ids in `deleted` are ids within
  // that segment. Each call with deletions uses a new, higher opstamp, starting at 101.
  index::SegmentMeta segment(const std::vector<Document>& docs, const std::vector<std::uint32_t>& deleted = {}) {
    auto meta = testing::write_segment(*index, docs).meta;
    return deleted.empty() ? meta : tessera::testing::delete_docs(*index, meta, deleted, ++opstamp_);
  }

 private:
  std::uint64_t opstamp_ = 100;
};

TEST_F(IndexMergerTest, StackedMappingSkipsDeletedDocumentsAndEmptySegments) {
  const auto a = segment(docs_of_sizes({1, 2, 3}, "a"), {1});
  const auto gone = segment(docs_of_sizes({7, 8}, "g"), {0, 1});
  const auto b = segment(docs_of_sizes({4, 5, 6}, "b"));
  auto merger = index_merger_new(index->schema(), index->settings(), segments_of(*index, {gone, a, b}));
  ASSERT_TRUE(merger);
  // The segment with no live document is dropped before ordinals are given out. Although it came
  // first, a is ordinal 0 and b ordinal 1, and max_doc counts live documents only: 2 + 3.
  ASSERT_EQ(merger->readers().size(), 2u);
  EXPECT_EQ(merger->readers()[0].segment_id(), a.id());
  EXPECT_EQ(merger->max_doc(), 5u);
  auto mapping = merger->doc_id_mapping();
  ASSERT_TRUE(mapping);
  EXPECT_TRUE(mapping->is_trivial);
  // The second number is the id in the source segment, so the deleted document 1 of a shows as a
  // gap between 0 and 2.
  EXPECT_EQ(entries_of(mapping->entries), (Entries{{0, 0}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
}

TEST(IndexMergerSort, OverlappingSegmentsAreInterleavedAndTheirDocumentsCopiedInOrder) {
  testing::TestIndex index(indexer_test_schema(), sorted_by_size(index::Order::Asc));
  const auto a = testing::write_segment(*index, docs_of_sizes({1, 4, 6}, "a")).meta;
  const auto b = testing::write_segment(*index, docs_of_sizes({2, 3, 5}, "b")).meta;
  auto merger = index_merger_new(index->schema(), index->settings(), segments_of(*index, {a, b}));
  ASSERT_TRUE(merger);
  auto mapping = merger->doc_id_mapping();
  ASSERT_TRUE(mapping);
  // The size ranges 1 to 6 and 2 to 5 overlap, so the segments cannot simply be stacked.
  EXPECT_FALSE(mapping->is_trivial);
  EXPECT_EQ(entries_of(mapping->entries), (Entries{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 2}, {0, 2}}));

  const auto dump = testing::dump_segment(*index, merge(*index, {a, b}));
  std::vector<std::string> titles;
  for (const auto& doc : dump.stored) titles.push_back(*doc.get_first(kTitle)->as_str());
  EXPECT_EQ(titles, (std::vector<std::string>{"a0", "b0", "b1", "a1", "b2", "a2"}));
  // Key 1 is kSize. Together with the titles it shows that the store and the fast column were
  // written in the same order.
  EXPECT_EQ(dump.fast.at(1), (std::vector<std::vector<std::uint64_t>>{{1}, {2}, {3}, {4}, {5}, {6}}));
}

// The readers are sorted by their smallest size, which puts a (3 to 10) ahead of b (10 to 20).
// Sharing the boundary value 10 still counts as disjoint: with a first, stacking leaves the sizes
// as 3, 10, 10, 20, already in order.
TEST(IndexMergerSort, ReadersFollowTheirMinimaAndDisjointRangesStack) {
  testing::TestIndex index(indexer_test_schema(), sorted_by_size(index::Order::Asc));
  const auto b = testing::write_segment(*index, docs_of_sizes({10, 20}, "b")).meta;
  const auto a = testing::write_segment(*index, docs_of_sizes({3, 10}, "a")).meta;
  auto merger = index_merger_new(index->schema(), index->settings(), segments_of(*index, {b, a}));
  ASSERT_TRUE(merger);
  EXPECT_EQ(merger->readers()[0].segment_id(), a.id());
  auto mapping = merger->doc_id_mapping();
  ASSERT_TRUE(mapping);
  EXPECT_TRUE(mapping->is_trivial);
  EXPECT_EQ(entries_of(mapping->entries), (Entries{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
}

// The index itself sorts by a known field. Only the settings handed to the merger name a missing
// one, and the error comes when the merger is built, before anything is written.
TEST(IndexMergerSort, AnUnknownSortFieldIsRefused) {
  testing::TestIndex sorted(indexer_test_schema(), sorted_by_size(index::Order::Asc));
  const auto a = testing::write_segment(*sorted, docs_of_sizes({1}, "a")).meta;
  index::IndexSettings settings;
  settings.sort_by_field = index::IndexSortByField{"nope", index::Order::Desc};
  auto merger = index_merger_new(sorted->schema(), settings, segments_of(*sorted, {a}));
  ASSERT_FALSE(merger);
  EXPECT_EQ(*merger.error().text(), "field to sort index by not found: \"nope\"");
}

// The live documents are "ccc" from a and "ccc aaa" from b, which become 0 and 1. "bbb" occurs
// only in deleted documents, so it is left out of the dictionary and "ccc" moves up to ordinal 1.
TEST_F(IndexMergerTest, ATermWithoutLiveDocumentsTakesNoOrdinal) {
  const auto a = segment({doc_of("aaa bbb", 1), doc_of("ccc", 2)}, {0});
  const auto b = segment({doc_of("bbb aaa", 3), doc_of("ccc aaa", 4)}, {0});
  const auto merged = merge(*index, {a, b});
  auto reader = reader::segment_reader_open(*index, merged);
  ASSERT_TRUE(reader);
  auto inverted = reader->inverted_index_for_field(kTitle);
  ASSERT_TRUE(inverted);
  // The span views the characters without copying them, which works here because the arguments are
  // string literals.
  const auto key = [](std::string_view s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  EXPECT_EQ((*inverted)->terms().num_terms(), 2u);
  EXPECT_EQ((*inverted)->terms().term_ord(key("aaa")).value(), std::optional<std::uint64_t>(0));
  EXPECT_EQ((*inverted)->terms().term_ord(key("bbb")).value(), std::nullopt);
  EXPECT_EQ((*inverted)->terms().term_ord(key("ccc")).value(), std::optional<std::uint64_t>(1));
  // The lists of segments with deletions are walked, not only counted.
  const auto dump = testing::dump_segment(*index, merged);
  EXPECT_EQ(dump.postings.at({0, "ccc"}), (std::vector<Posting>{{0, 1, {0}}, {1, 1, {0}}}));
  // In "ccc aaa" the term is the second token, hence position 1. The deleted documents that also
  // held it leave no posting.
  EXPECT_EQ(dump.postings.at({0, "aaa"}), (std::vector<Posting>{{1, 1, {1}}}));
}

// Document 2 of 3 is deleted, so the last id of each row adds nothing. Ids 3, 5 and 40 stand for
// that many tokens, while 41 stands for 42, so summing the raw ids would give 81 in the second row
// instead of 82.
TEST(MergedTokenTotals, FromFieldNormsOfLiveDocumentsOrInProportion) {
  const auto alive = common::AliveBitSet::for_test_from_deleted_docs(std::vector<std::uint32_t>{2}, 3);
  const struct {
    std::vector<std::uint8_t> ids;
    std::uint64_t expected;
  } rows[] = {{{3, 5, 9}, 8}, {{40, 41, 200}, 40 + 42}};
  for (const auto& row : rows) {
    fieldnorm::FieldNormReader norms(common::OwnedBytes::copy_of(row.ids));
    EXPECT_EQ(live_tokens_from_fieldnorms(norms, 3, &alive), row.expected);
  }
  EXPECT_EQ(proportional_tokens(100, 7, 10), 70u);
  EXPECT_EQ(proportional_tokens(100, 0, 10), 0u);
  // The product 100 * 7 / 10 fits easily, but the largest 64-bit value times 10 does not. A plain
  // 64-bit multiplication would wrap around and miss the expected result.
  EXPECT_EQ(proportional_tokens(~0ull, 10, 10), ~0ull);
}

// Ten values with 3 of 10 documents deleted scale to 10 * 7 / 10 = 7 for the size field. The title
// field reaches the same number by another route, from norms of one token for each live document.
TEST_F(IndexMergerTest, NumericTokenTotalsStayProportionalAfterDeletes) {
  std::vector<Document> docs;
  for (std::uint64_t i = 0; i < 10; ++i) docs.push_back(doc_of("w", i));
  const auto a = segment(docs, {0, 1, 2});
  const auto dump = testing::dump_segment(*index, merge(*index, {a}));
  EXPECT_EQ(dump.total_tokens.at(1), 7u);  // one per value, never 0
  EXPECT_EQ(dump.total_tokens.at(0), 7u);  // from the live documents' norms
}

TEST_F(IndexMergerTest, FastColumnStatisticsComeFromTheSurvivingDocuments) {
  const auto a = segment(docs_of_sizes({5, 9}, "a"));
  const auto b = segment(docs_of_sizes({1, 7, 20}, "b"), {0});
  // The middle document keeps no tags, which gives an empty range in the multi-value column.
  std::vector<Document> tagged(3);
  for (std::uint64_t v : {4, 8}) tagged[0].add_u64(kTags, v);
  for (std::uint64_t v : {1, 2, 900}) tagged[2].add_u64(kTags, v);
  const auto c = segment(tagged);
  const auto merged = merge(*index, {a, b, c});
  auto reader = reader::segment_reader_open(*index, merged);
  ASSERT_TRUE(reader);
  auto sizes = reader->fast_fields().fast_field_reader_with_idx(kSize, 0);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->min_value(), 0u);  // the documents of c have no size: the default 0
  EXPECT_EQ(sizes->max_value(), 20u);
  auto tags = reader->fast_fields().multi_fast_field_reader(kTags);
  ASSERT_TRUE(tags);
  std::vector<std::uint64_t> offsets;
  // There is one offset more than there are documents, and document d owns the values from offset
  // d up to offset d + 1. The four documents of a and b have none, then c adds 2, 0 and 3, giving
  // 2, 2 and 5.
  for (std::uint32_t d = 0; d <= reader->max_doc(); ++d) offsets.push_back(tags->offsets().get_val(d));
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 2, 2, 5}));
  EXPECT_EQ(tags->values().min_value(), 1u);
  EXPECT_EQ(tags->values().max_value(), 900u);

  // Without c: the minimum of a's column and the largest live value of b, not b's deleted 1.
  const auto ab = merge(*index, {a, b});
  auto ab_reader = reader::segment_reader_open(*index, ab);
  auto ab_sizes = ab_reader->fast_fields().fast_field_reader_with_idx(kSize, 0);
  ASSERT_TRUE(ab_sizes);
  EXPECT_EQ(ab_sizes->min_value(), 5u);
  EXPECT_EQ(ab_sizes->max_value(), 20u);
}

// The first delta is the position itself, the others are distances to the one before: 3, 7, 8
// gives 3, 4, 1. The buffer grows from 512 to 600 for the long list and keeps that size
// afterwards, so the length of the result follows the input and not the buffer.
TEST(PositionDeltas, GapsFromZeroInAGrowingBuffer) {
  std::vector<std::uint32_t> buffer(512, 0);
  const std::vector<std::uint32_t> positions = {3, 7, 8};
  const auto deltas = position_deltas(buffer, positions);
  EXPECT_EQ(std::vector<std::uint32_t>(deltas.begin(), deltas.end()), (std::vector<std::uint32_t>{3, 4, 1}));
  std::vector<std::uint32_t> many(600);
  for (std::uint32_t i = 0; i < 600; ++i) many[i] = 2 * i;
  EXPECT_EQ(position_deltas(buffer, many).size(), 600u);
  EXPECT_EQ(buffer.size(), 600u);
  EXPECT_EQ(position_deltas(buffer, positions).size(), 3u);
  EXPECT_EQ(buffer.size(), 600u);
}

// The blocks of a store, as its reader lists them.
std::size_t count_blocks(const index::Index& index, const index::SegmentMeta& meta) {
  auto reader = reader::segment_reader_open(index, meta);
  auto store = reader->get_store_reader();
  std::size_t n = 0;
  for (auto cursor = store->block_checkpoints(); cursor.next();) ++n;
  return n;
}

// Gives the blocks as they lie in the store, still compressed, so equal bytes mean copied blocks
// and not merely equal documents. The bytes are copied into a vector that outlives the local
// reader.
std::vector<std::uint8_t> block_bytes(const index::Index& index, const index::SegmentMeta& meta) {
  auto reader = reader::segment_reader_open(index, meta);
  auto store = reader->get_store_reader();
  auto bytes = store->block_data().read_bytes();
  return {bytes->as_span().begin(), bytes->as_span().end()};
}

// A store of six blocks without deletions is taken over block by block. One of five blocks, one
// with a deletion, or one under another compression has its documents written into new blocks.
TEST_F(IndexMergerTest, LargeStoresWithoutDeletesAreStackedOthersReblocked) {
  std::mt19937 rng(3);
  // All calls draw from the same generator, so no two segments repeat the same sequence of texts.
  auto big_docs = [&](int n) {
    std::vector<Document> docs;
    for (int i = 0; i < n; ++i) {
      Document doc;
      std::string text(5'000, ' ');
      for (char& c : text) c = static_cast<char>('a' + rng() % 26);
      doc.add_text(kNote, text);
      docs.push_back(doc);
    }
    return docs;
  };
  const auto head = segment(big_docs(1));
  const auto six = segment(big_docs(24));
  const auto five = segment(big_docs(19));
  // The counts fit four such documents to a block: 24 make 6 blocks, and 19 make 4 full ones and
  // one of 3.
  ASSERT_EQ(count_blocks(*index, six), 6u);
  ASSERT_EQ(count_blocks(*index, five), 5u);
  // The size check comes first because the subtraction would otherwise step before the start of
  // `all`.
  const auto ends_with = [](const std::vector<std::uint8_t>& all, const std::vector<std::uint8_t>& tail) {
    return all.size() >= tail.size() && std::equal(tail.begin(), tail.end(), all.end() - tail.size());
  };

  const auto stacked = merge(*index, {head, six});
  // The count alone does not prove stacking: 25 documents regrouped by four would also need 7
  // blocks. The next check does, since the single document of head would shift every later group
  // and change the final bytes.
  EXPECT_EQ(count_blocks(*index, stacked), 7u);
  EXPECT_TRUE(ends_with(block_bytes(*index, stacked), block_bytes(*index, six)));

  // Under another store compression the blocks are compressed afresh.
  index::IndexSettings uncompressed;
  uncompressed.docstore_compression = store::Compressor::None;
  // The new settings are saved into the same folder and take effect through the second handle
  // opened below, which can read the segments already written there.
  ASSERT_TRUE(index::save_metas(index::IndexMeta::with_schema(index->schema(), uncompressed), index->directory()));
  auto other = index::open_index_in_dir(index.dir.path());
  ASSERT_TRUE(other);
  const auto recompressed = merge(*other, {head, six});
  EXPECT_FALSE(ends_with(block_bytes(*other, recompressed), block_bytes(*index, six)));
  // Only the block bytes may differ between the two merges; the documents read back are the same.
  EXPECT_EQ(testing::dump_segment(*other, recompressed).stored, testing::dump_segment(*index, stacked).stored);

  // Deleting one document leaves 23 of the 24 live, and that is enough to rule out copying the
  // blocks.
  const auto six_with_deletion = tessera::testing::delete_docs(*index, six, {23}, 500);
  for (const auto& source : {five, six_with_deletion}) {
    const auto merged = merge(*index, {head, source});
    EXPECT_FALSE(ends_with(block_bytes(*index, merged), block_bytes(*index, source)));
    EXPECT_EQ(testing::dump_segment(*index, merged).stored.size(), 1 + source.num_docs());
  }
}

// Random documents over every kind of fast and indexed field.
Document random_doc(std::mt19937& rng) {
  static const std::vector<std::string> words = {"ant", "bee", "cat", "dog", "eel", "fox", "gnu", "hen"};
  Document doc;
  std::string title;
  for (int w = 0, n = 1 + static_cast<int>(rng() % 8); w < n; ++w) title += words[rng() % words.size()] + " ";
  doc.add_text(kTitle, title);
  // About half of the documents get a second title value, which brings in positions that continue
  // over several values of one field.
  if (rng() % 2) doc.add_text(kTitle, words[rng() % words.size()]);
  // Only 50 different sizes for up to 149 documents in a segment, so equal sort keys are frequent
  // and the handling of ties is tested too.
  doc.add_u64(kSize, rng() % 50);
  // Zero to two tags, so some documents have an empty range in the multi-value column.
  for (int t = 0, n = static_cast<int>(rng() % 3); t < n; ++t) doc.add_u64(kTags, rng() % 1000);
  doc.add_facet(kCat, schema::Facet::from_path({words[rng() % 3], words[rng() % 8]}));
  // Zero to four copies of one byte. The field is added even when the blob is empty.
  std::vector<std::uint8_t> blob(rng() % 5, static_cast<std::uint8_t>(rng()));
  doc.add_bytes(kBlob, blob);
  if (rng() % 4 == 0) doc.add_text(kNote, "note");
  // The field is not stored, so a mistake in merging it shows up in postings, token totals and
  // norms, not in the stored documents.
  if (rng() % 3 == 0) doc.add_text(kSecret, words[rng() % 8] + " " + words[rng() % 8] + " " + words[rng() % 8]);
  if (rng() % 5 == 0) doc.add_text(kTag, "untokenized");
  return doc;
}

// A merged segment equals one fresh segment of the live documents in the merge's order.
void check_differential(const index::IndexSettings& settings, unsigned seed) {
  testing::TestIndex index(indexer_test_schema(), settings);
  std::mt19937 rng(seed);
  std::vector<index::SegmentMeta> metas;
  std::vector<std::vector<Document>> written;  // by segment, in each segment's final doc order
  for (int s = 0; s < 3; ++s) {
    std::vector<Document> docs;
    for (int i = 0, n = 50 + static_cast<int>(rng() % 100); i < n; ++i) docs.push_back(random_doc(rng));
    auto segment = testing::write_segment(*index, docs);
    std::vector<Document> in_order;
    // write_segment numbers its documents by position, so an opstamp is also an index into docs.
    // finalize returns the opstamps in final document order, which a sort field can change:
    // opstamps {2, 0, 1} mean that docs[2] became document 0.
    for (std::uint64_t opstamp : segment.opstamps) in_order.push_back(docs[opstamp]);
    std::vector<std::uint32_t> deleted;
    for (std::uint32_t d = 0; d < in_order.size(); ++d) {
      // These ids refer to the order after sorting, the same order `in_order` has.
      if (rng() % 4 == 0) deleted.push_back(d);
    }
    metas.push_back(tessera::testing::delete_docs(*index, segment.meta, deleted, 10 + s));
    written.push_back(std::move(in_order));
  }
  // Used only for its readers and mapping. The merged segment comes from a second merger inside
  // merge(), built from the same segments and settings.
  auto merger = index_merger_new(index->schema(), index->settings(), segments_of(*index, metas));
  ASSERT_TRUE(merger);
  auto mapping = merger->doc_id_mapping();
  ASSERT_TRUE(mapping);
  // Readers follow the sort order, not the order the segments were given in.
  std::vector<const std::vector<Document>*> by_reader;
  for (const auto& reader : merger->readers()) {
    for (std::size_t s = 0; s < metas.size(); ++s) {
      if (metas[s].id() == reader.segment_id()) by_reader.push_back(&written[s]);
    }
  }
  // A segment whose documents were all deleted would have no reader, and the ordinals could then
  // not be matched to every written segment.
  ASSERT_EQ(by_reader.size(), metas.size());
  std::vector<Document> live_in_order;
  for (const fastfield::DocAddressInSegment& e : mapping->entries) live_in_order.push_back((*by_reader[e.segment_ord])[e.doc]);

  auto merged = testing::dump_segment(*index, merge(*index, metas));
  // The live documents are already in sort order, but the writer sorts them again under the same
  // settings. The comparison therefore also needs that sort to leave documents of equal size in
  // the order given.
  auto fresh = testing::dump_segment(*index, testing::write_segment(*index, live_in_order).meta);
  // Token totals of fields without per-document lengths are estimates after deletes.
  for (auto* dump : {&merged, &fresh}) {
    for (Field f : {kSize, kCat, kBlob}) dump->total_tokens.erase(f.field_id());
  }
  EXPECT_EQ(merged.max_doc, fresh.max_doc);
  // Three segments of at least 50 documents with about a quarter deleted leave around 112 or more.
  // This and the count of terms below keep the comparison from passing on nearly empty segments.
  EXPECT_GT(merged.max_doc, 100u);
  // Sizes are drawn from 0 to 49 in all three segments, so under a sort field their ranges overlap
  // and the mapping has to interleave.
  EXPECT_EQ(mapping->is_trivial, !settings.sort_by_field.has_value());
  EXPECT_GT(merged.postings.size(), 30u);
  EXPECT_EQ(merged.stored, fresh.stored);
  EXPECT_EQ(merged.postings, fresh.postings);
  EXPECT_EQ(merged.total_tokens, fresh.total_tokens);
  EXPECT_EQ(merged.fieldnorms, fresh.fieldnorms);
  EXPECT_EQ(merged.fast, fresh.fast);
  EXPECT_EQ(merged.fast_bytes, fresh.fast_bytes);
}

// Fixed seeds make a failure repeatable, as std::mt19937 yields the same numbers for the same
// seed.
TEST(IndexMergerDifferential, MergedEqualsFreshlyIndexedLiveDocuments) {
  check_differential({}, 11);
  check_differential(sorted_by_size(index::Order::Asc), 12);
  check_differential(sorted_by_size(index::Order::Desc), 13);
}

// Having no readers is not an error: the write succeeds and reports 0 documents, so a caller has
// to be ready for an empty result.
TEST_F(IndexMergerTest, AMergeOfOnlyDeletedDocumentsWritesAnEmptySegment) {
  const auto a = segment(docs_of_sizes({1, 2}, "a"), {0, 1});
  auto merger = index_merger_new(index->schema(), index->settings(), segments_of(*index, {a}));
  ASSERT_TRUE(merger);
  EXPECT_TRUE(merger->readers().empty());
  auto target = index::create_segment(*index);
  auto serializer = SegmentSerializer::open(*target, true);
  ASSERT_TRUE(serializer);
  auto written = std::move(*merger).write(std::move(*serializer));
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, 0u);
}

}  // namespace
}  // namespace tessera::indexer
