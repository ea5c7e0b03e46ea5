// The postings writer replayed into the real postings serializer gives the
// same files as the serializer fed directly with the same postings.
#include <gtest/gtest.h>

#include <map>

#include "postings_fixture.h"
#include "tessera/postings/postings_writer.h"
#include "writer_test_support.h"
#include "tests/support/set_up.h"

namespace tessera::postings {
namespace {

using testing::ListTokenStream;

// Indexes 300 generated documents through a postings writer while noting each word's positions in
// a map keyed by the final doc id. The writer's term table is then sorted and replayed, and the
// map goes through the direct path, so the two sets of file bytes can be compared. This runs
// twice, first with doc ids unchanged and then with their order reversed through a mapping.
struct Files {
  std::vector<std::uint8_t> term_file, idx_file, pos_file;
};

// A null mapping leaves the doc ids as they were recorded. The context must be the one the writer
// indexed into, since the sorted terms come from its term index.
Files replay_into_serializer(const PostingsWriter& writer, const IndexingContext& ctx, const DocIdMapping* mapping,
                             schema::IndexRecordOption option) {
  Files out;
  auto serializer = open_inverted_index_serializer(std::make_unique<testing::SinkWriter>(out.term_file),
                                                   std::make_unique<testing::SinkWriter>(out.idx_file),
                                                   std::make_unique<testing::SinkWriter>(out.pos_file),
                                                   testing::text_schema(option));
  ::tessera::testing::require_set_up(serializer);
  auto field = serializer->open_field_postings_serializer(schema::Field(0), writer.total_num_tokens(), std::nullopt);
  ::tessera::testing::require_set_up(field);
  const auto sorted = sorted_term_entries(ctx.term_index);
  // EXPECT is used because ASSERT needs a function returning void, and this one returns the files.
  EXPECT_TRUE(writer.serialize_field_postings(sorted, mapping, ctx, *field).has_value());
  // The field is closed before the serializer it was opened from, and both before the buffers are
  // returned.
  EXPECT_TRUE(std::move(*field).close().has_value());
  EXPECT_TRUE(std::move(*serializer).close().has_value());
  return out;
}

TEST(PostingsWriterIntoSerializer, SameFilesAsTheSerializerFedDirectly) {
  constexpr std::uint32_t kDocs = 300;
  for (const bool reversed : {false, true}) {
    IndexingContext ctx(1024);
    auto writer = make_postings_writer({schema::PostingsWriterKind::Plain, schema::RecorderKind::TermFrequencyAndPosition});
    schema::Term term = schema::Term::with_header(schema::Field(0), schema::TermType::Str);
    // word -> new doc -> positions
    std::map<std::string, std::map<std::uint32_t, std::vector<std::uint32_t>>> expected;
    for (std::uint32_t doc = 0; doc < kDocs; ++doc) {
      std::vector<std::string> words = {"common", "x" + std::to_string(doc % 7)};
      // Varies the term frequency: doc 3 holds "common" at positions 0, 2, 3 and 4, while doc 4
      // holds it only at 0.
      for (std::uint32_t k = 0; k < doc % 4; ++k) words.push_back("common");
      if (doc % 50 == 0) words.push_back("rare");
      // Must agree with the mapping built below: when reversed, doc 0 becomes 299 and doc 299
      // becomes 0.
      const std::uint32_t new_doc = reversed ? kDocs - 1 - doc : doc;
      for (std::uint32_t p = 0; p < words.size(); ++p) expected[words[p]][new_doc].push_back(p);
      auto stream = ListTokenStream::of(words);
      IndexingPosition position;
      ASSERT_TRUE(writer->index_token_stream(doc, stream, term, ctx, position).has_value());
    }
    std::vector<std::uint32_t> new_to_old(kDocs);
    for (std::uint32_t j = 0; j < kDocs; ++j) new_to_old[j] = kDocs - 1 - j;
    const DocIdMapping mapping = doc_id_mapping_from_new_to_old(new_to_old);

    std::vector<testing::TermEntry> terms;
    // Both maps iterate in key order, so terms come in byte order and docs by ascending new id,
    // even when reversed.
    for (const auto& [word, docs] : expected) {
      testing::TermEntry entry{word, {}};
      for (const auto& [doc, positions] : docs)
        entry.docs.push_back({doc, static_cast<std::uint32_t>(positions.size()), positions});
      terms.push_back(std::move(entry));
    }
    const auto direct =
        testing::write_field(schema::IndexRecordOption::Position, terms, std::nullopt, writer->total_num_tokens());
    const Files replayed =
        replay_into_serializer(*writer, ctx, reversed ? &mapping : nullptr, schema::IndexRecordOption::Position);
    EXPECT_EQ(replayed.term_file, direct.term_file) << reversed;
    EXPECT_EQ(replayed.idx_file, direct.idx_file) << reversed;
    EXPECT_EQ(replayed.pos_file, direct.pos_file) << reversed;
  }
}

}  // namespace
}  // namespace tessera::postings
