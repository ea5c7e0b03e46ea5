/*
 * Builds small segments in an on-disk test index, opens readers over them and checks document
 * counts, inverted indexes, field norms, stored documents and errors. The tests write a segment to
 * get its meta, then may delete documents, which yields a new meta, or remove a component file,
 * and only then open the reader. That order matters because the meta given at opening decides
 * which deletes the reader sees. Failures come at two moments: while the reader opens, or later,
 * when a field is first asked for.
 */
#include "tessera/reader/segment_reader.h"

#include <gtest/gtest.h>

#include "tessera/log/log.h"
#include "tests/support/segment_fixture.h"

namespace tessera::reader {
namespace {

using namespace testing;

// Each body, such as "doc0 common", has one token of its own and one shared token, so five
// documents give 10 body tokens and a document frequency of 5 for "common". The note differs per
// document, which lets a test tell which ones survived a delete.
std::vector<TestDoc> five_docs() {
  std::vector<TestDoc> docs;
  for (int i = 0; i < 5; ++i) docs.push_back({{kBody, fmt::format("doc{} common", i)}, {kTag, "t"}, {kNote, fmt::format("n{}", i)}});
  return docs;
}

// Takes the iterator by value and runs it to its end. Ids are kept in the order they come, so
// comparing the result with a vector checks order as well as membership.
std::vector<std::uint32_t> drain(DocIdsAlive it) {
  std::vector<std::uint32_t> out;
  while (auto d = it.next()) out.push_back(*d);
  return out;
}

TEST(SegmentReader, OpensComponentsAndCachesIndexedFields) {
  TestIndex t;
  auto meta = write_segment(*t.index, five_docs());
  auto reader = segment_reader_open(*t.index, meta);
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  EXPECT_EQ(reader->max_doc(), 5u);
  EXPECT_EQ(reader->num_docs(), 5u);
  EXPECT_EQ(reader->alive_bitset(), nullptr);
  EXPECT_FALSE(reader->delete_opstamp().has_value());

  auto first = reader->inverted_index_for_field(kBody);
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_EQ((*first)->total_num_tokens(), 10u);
  // The term is passed as raw bytes with an explicit length of 6, which leaves out the literal's
  // closing zero. The answer has two layers: the outer one holds a read error, the inner one is
  // empty when no such term exists.
  auto info = (*first)->get_term_info(std::span(reinterpret_cast<const std::uint8_t*>("common"), 6));
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(info->has_value());
  EXPECT_EQ((*info)->doc_freq, 5u);
  auto second = reader->inverted_index_for_field(kBody);
  ASSERT_TRUE(second.has_value());
  // Equal addresses show that the second lookup was answered from the reader's cache.
  EXPECT_EQ(first->get(), second->get());

  // Indexed but in no document: an empty reader with the field's option, uncached.
  auto unused = reader->inverted_index_for_field(kUnused);
  ASSERT_TRUE(unused.has_value());
  EXPECT_EQ((*unused)->record_option(), schema::IndexRecordOption::Freq);
  EXPECT_EQ((*unused)->total_num_tokens(), 0u);
  // `unused` is still alive here, so its address cannot be reused, and a different pointer does
  // mean a second object.
  EXPECT_NE(unused->get(), reader->inverted_index_for_field(kUnused)->get());
}

TEST(SegmentReader, NotIndexedFieldWarnsEachTime) {
  TestIndex t;
  auto reader = segment_reader_open(*t.index, write_segment(*t.index, five_docs()));
  ASSERT_TRUE(reader.has_value());
  // Capturing starts after the segment is open, so the two expected messages can come only from
  // the two lookups.
  log::ScopedCapture capture(log::Level::Warn);
  auto a = reader->inverted_index_for_field(kNote);
  auto b = reader->inverted_index_for_field(kNote);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->get(), b->get());
  // The empty reader for a field that is not indexed falls back to Basic, whereas kUnused above,
  // which is indexed, reports its own Freq.
  EXPECT_EQ((*a)->record_option(), schema::IndexRecordOption::Basic);
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Field \"note\" does not seem indexed.",
                                                          "Field \"note\" does not seem indexed."}));
}

TEST(SegmentReader, FieldNorms) {
  TestIndex t;
  auto reader = segment_reader_open(*t.index, write_segment(*t.index, five_docs()));
  ASSERT_TRUE(reader.has_value());
  auto body = reader->fieldnorm_reader_for_field(kBody);
  ASSERT_TRUE(body.has_value()) << body.error().debug();
  // Document 3 has the body "doc3 common", hence a norm of two tokens.
  EXPECT_EQ(body->fieldnorm(3), 2u);
  auto tag = reader->fieldnorm_reader_for_field(kTag);
  // Tag has text in these documents but no norms, and asking for them gives a schema error rather
  // than a norm of zero.
  ASSERT_FALSE(tag.has_value());
  EXPECT_EQ(tag.error().kind(), TesseraError::Kind::SchemaError);
  EXPECT_EQ(*tag.error().text(),
            "Field norm not found for field \"tag\". Was the field set to record norm during indexing?");
}

TEST(SegmentReader, MissingPositionsFileOpensButFieldFails) {
  TestIndex t;
  auto meta = write_segment(*t.index, five_docs());
  // Unlike the five components in MissingComponentFailsWithOpenReadError, a lost positions file
  // does not stop the reader from opening. The loss shows only when a field that needs positions
  // is looked up.
  std::filesystem::remove(t.dir.path() / index::segment_file_path(meta, index::SegmentComponent::Positions));
  auto reader = segment_reader_open(*t.index, meta);
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  auto body = reader->inverted_index_for_field(kBody);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind(), TesseraError::Kind::DataCorruption);
  EXPECT_EQ(body.error().data_corruption()->comment,
            "Failed to open field \"body\"'s positions in the composite file. Has the schema been modified?");
  EXPECT_FALSE(body.error().data_corruption()->filepath.has_value());
}

TEST(SegmentReader, MissingTermDictionarySubFileIsDataCorruption) {
  TestIndex t;
  auto meta = write_segment(*t.index, five_docs());
  const auto terms = index::segment_file_path(meta, index::SegmentComponent::Terms);
  std::filesystem::remove(t.dir.path() / terms);
  // Replaces the term file with a composite file that is closed before any field is added. The
  // file itself can be opened, so the reader opens too, and the failure moves to the lookup of the
  // body field inside it.
  auto writer = t.index->directory().open_write(terms);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(directory::CompositeWrite(std::move(*writer)).close().has_value());

  auto reader = segment_reader_open(*t.index, meta);
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  auto body = reader->inverted_index_for_field(kBody);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().data_corruption()->comment,
            "Failed to open field \"body\"'s term dictionary in the composite file. Has the schema been modified?");
}

TEST(SegmentReader, MissingComponentFailsWithOpenReadError) {
  for (auto component : {index::SegmentComponent::Terms, index::SegmentComponent::Store,
                         index::SegmentComponent::Postings, index::SegmentComponent::FastFields,
                         index::SegmentComponent::FieldNorms}) {
    // Each round needs a fresh index, since removing a file leaves the segment unusable for the
    // next component.
    TestIndex t;
    auto meta = write_segment(*t.index, five_docs());
    std::filesystem::remove(t.dir.path() / index::segment_file_path(meta, component));
    auto reader = segment_reader_open(*t.index, meta);
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().kind(), TesseraError::Kind::OpenReadError) << reader.error().debug();
  }
}

TEST(SegmentReader, DeleteRecordWithoutDeletedDocsReadsNoFile) {
  TestIndex t;
  // The delete list is empty but the record still carries opstamp 17. The reader must report that
  // opstamp and yet look for no delete file, because none was written.
  auto meta = delete_docs(*t.index, write_segment(*t.index, five_docs()), {}, 17);
  ASSERT_FALSE(std::filesystem::exists(t.dir.path() / index::segment_file_path(meta, index::SegmentComponent::Delete)));
  auto reader = segment_reader_open(*t.index, meta);
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  EXPECT_EQ(reader->alive_bitset(), nullptr);
  EXPECT_EQ(reader->num_docs(), 5u);
  EXPECT_EQ(reader->delete_opstamp(), std::optional<std::uint64_t>(17));
}

TEST(SegmentReader, AliveSetFromFileAndExtra) {
  TestIndex t;
  // With 70 documents the deleted ids 3 and 65 lie on both sides of 64, so a bit set packed in
  // 64-bit words has to be read beyond its first word.
  std::vector<TestDoc> docs(70, TestDoc{{kBody, "x"}});
  auto meta = delete_docs(*t.index, write_segment(*t.index, docs), {3, 65}, 9);
  auto reader = segment_reader_open(*t.index, meta);
  ASSERT_TRUE(reader.has_value()) << reader.error().debug();
  EXPECT_EQ(reader->num_docs(), 68u);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t d = 0; d < 70; ++d)
    if (d != 3 && d != 65) expected.push_back(d);
  EXPECT_EQ(drain(reader->doc_ids_alive()), expected);
  auto it = reader->doc_ids_alive();
  // The bound counts the 68 documents left, not the 70 ids in the segment.
  EXPECT_EQ(it.upper_bound(), 68u);
  // nth counts alive documents from zero: 0, 1, 2, then 4, because 3 is deleted.
  EXPECT_EQ(it.nth(3), std::optional<std::uint32_t>(4));

  const std::uint32_t extra_deleted[] = {0, 3, 69};
  auto extra = common::AliveBitSet::for_test_from_deleted_docs(extra_deleted, 70);
  auto both = segment_reader_open(*t.index, meta, &extra);
  ASSERT_TRUE(both.has_value());
  // Deletes from the file and the extra set are combined: {3, 65} and {0, 3, 69} give {0, 3, 65,
  // 69}. Document 3 is in both but counts once, so 70 - 4 = 66 remain.
  EXPECT_EQ(both->num_docs(), 66u);
  EXPECT_TRUE(both->is_deleted(0) && both->is_deleted(65) && !both->is_deleted(1));
}

// A reader with a new delete record shares the inverted indexes its base has
// opened; the base keeps its own deletes, and a reader of another segment is refused.
TEST(SegmentReader, WithDeletesKeepsTheBaseAndReadsOnlyTheNewRecord) {
  TestIndex t;
  auto meta = write_segment(*t.index, five_docs());
  auto base = segment_reader_open(*t.index, meta);
  ASSERT_TRUE(base.has_value());
  // The base must open this field before the second reader is made, so that there is an opened
  // index to share and compare by address below.
  auto base_terms = base->inverted_index_for_field(kBody);
  ASSERT_TRUE(base_terms.has_value());

  auto deleted = segment_reader_with_deletes(*t.index, *base, delete_docs(*t.index, meta, {1, 4}, 6));
  ASSERT_TRUE(deleted.has_value()) << deleted.error().debug();
  EXPECT_EQ(deleted->num_docs(), 3u);
  EXPECT_EQ(drain(deleted->doc_ids_alive()), (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(deleted->delete_opstamp(), std::optional<std::uint64_t>(6));
  EXPECT_EQ(base->num_docs(), 5u);
  EXPECT_EQ(base->alive_bitset(), nullptr);
  auto shared_terms = deleted->inverted_index_for_field(kBody);
  ASSERT_TRUE(shared_terms.has_value());
  EXPECT_EQ(shared_terms->get(), base_terms->get());

  // This segment holds the same five documents, so the refusal shows that equal contents do not
  // make it the base's segment.
  auto other = write_segment(*t.index, five_docs());
  auto refused = segment_reader_with_deletes(*t.index, *base, other);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), TesseraError::Kind::InvalidArgument);
}

TEST(SegmentReader, DocIdsAliveWithoutDeletes) {
  DocIdsAlive all(4);
  EXPECT_EQ(all.upper_bound(), 4u);
  // nth(2) uses up ids 0, 1 and 2, so the next call gives 3 and the one after finds the end.
  EXPECT_EQ(all.nth(2), std::optional<std::uint32_t>(2));
  EXPECT_EQ(all.next(), std::optional<std::uint32_t>(3));
  EXPECT_EQ(all.next(), std::nullopt);
  EXPECT_EQ(DocIdsAlive(3).nth(9), std::nullopt);
}

TEST(SegmentReader, DocStoreIterSkipsDeletedDocuments) {
  TestIndex t;
  auto meta = delete_docs(*t.index, write_segment(*t.index, five_docs()), {1, 2}, 4);
  auto reader = segment_reader_open(*t.index, meta);
  ASSERT_TRUE(reader.has_value());
  auto docs = reader->doc_store_iter_docs();
  ASSERT_TRUE(docs.has_value());
  std::vector<std::string> notes;
  // The outer optional ends the loop after the last alive document, while the inner result carries
  // a read error for a single document. Both must be unwrapped before the bytes can be
  // deserialized.
  while (auto bytes = docs->next()) {
    ASSERT_TRUE(bytes->has_value()) << bytes->error().debug();
    auto doc = schema::Document::deserialize(**bytes);
    ASSERT_TRUE(doc.has_value());
    notes.push_back(*doc->get_first(kNote)->as_str());
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"n0", "n3", "n4"}));
}

}  // namespace
}  // namespace tessera::reader
