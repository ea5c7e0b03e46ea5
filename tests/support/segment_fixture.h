// Test helpers for whatever reads segments (readers, queries, collectors): an
// index in a temporary folder, segments written straight through the format
// serializers, delete files, commits and a searcher over what was committed.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/common/alive_bitset.h"
#include "tessera/common/bitset.h"
#include "tessera/fieldnorm/code.h"
#include "tessera/index/index.h"
#include "tessera/index/index_meta.h"
#include "tessera/index/save_metas.h"
#include "tessera/index/segment_component.h"
#include "tessera/index/segment.h"
#include "tessera/indexer/segment_serializer.h"
#include "tessera/indexer/segment_writer.h"
#include "tessera/reader/index_reader.h"
#include "tessera/schema/document.h"
#include "tessera/schema/schema.h"
#include "tests/support/set_up.h"
#include "tests/support/temp_dir.h"

namespace tessera::testing {

// Fields of the test schema.
inline constexpr schema::Field kBody{0};     // text, positions, norms, stored
inline constexpr schema::Field kTag{1};      // text, basic, no norms, stored
inline constexpr schema::Field kNote{2};     // stored only, not indexed
inline constexpr schema::Field kUnused{3};   // text, freq, norms; no document has it

inline schema::Schema reader_test_schema() {
  using namespace tessera::schema;
  SchemaBuilder b;
  (void)b.append_text_field("body", TextOptions{TextFieldIndexing{IndexRecordOption::Position, true, "default"}, true});
  (void)b.append_text_field("tag", TextOptions{TextFieldIndexing{IndexRecordOption::Basic, false, "raw"}, true});
  (void)b.append_text_field("note", TextOptions{std::nullopt, true});
  (void)b.append_text_field("unused", TextOptions{TextFieldIndexing{IndexRecordOption::Freq, true, "default"}, false});
  return std::move(b).finish();
}

// One test document: the words of each field, split on spaces.
using TestDoc = std::map<schema::Field, std::string>;

inline std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Writes one segment of `docs` into `index` (every file through the segment
// serializer) and returns its meta. Fields are indexed when the schema says so.
inline index::SegmentMeta write_segment(const index::Index& index, const std::vector<TestDoc>& docs) {
  const schema::Schema& schema = index.schema();
  auto id = index::SegmentId::generate_random();
  require_set_up(id);
  index::SegmentMeta fresh = index.inventory().new_segment_meta(*id, 0);
  index::SegmentMeta meta = index::segment_meta_with_max_doc(fresh, static_cast<std::uint32_t>(docs.size()));

  auto serializer = indexer::SegmentSerializer::open(index::Segment(index, meta), false);
  require_set_up(serializer);

  for (const TestDoc& doc : docs) {
    schema::Document stored;
    for (const auto& [field, text] : doc) {
      if (schema.entry_of(field).is_stored()) stored.add_text(field, text);
    }
    EXPECT_TRUE(serializer->store_writer().store(stored).has_value());
  }

  // Field norms of each field that records them; postings of each indexed field
  // that some document has.
  auto norms = serializer->extract_fieldnorms_serializer();
  std::map<schema::Field, std::vector<std::uint8_t>> norm_ids;
  for (const auto& [field, entry] : schema.entries()) {
    if (!entry->is_indexed()) continue;
    std::vector<std::uint8_t> ids(docs.size(), 0);
    // term -> doc -> positions
    std::map<std::string, std::map<std::uint32_t, std::vector<std::uint32_t>>> postings;
    std::uint64_t total_tokens = 0;
    for (std::uint32_t d = 0; d < docs.size(); ++d) {
      auto it = docs[d].find(field);
      if (it == docs[d].end()) continue;
      auto words = words_of(it->second);
      ids[d] = fieldnorm::fieldnorm_to_id(static_cast<std::uint32_t>(words.size()));
      total_tokens += words.size();
      for (std::uint32_t p = 0; p < words.size(); ++p) postings[words[p]][d].push_back(p);
    }
    if (entry->has_fieldnorms()) {
      EXPECT_TRUE(norms->serialize_field(field, ids).has_value());
    }
    if (postings.empty()) continue;
    auto field_serializer = serializer->postings_serializer().open_field_postings_serializer(
        field, total_tokens, fieldnorm::FieldNormReader(common::OwnedBytes(ids)));
    require_set_up(field_serializer);
    for (const auto& [term, by_doc] : postings) {
      std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(term.data()), term.size());
      EXPECT_TRUE(field_serializer->new_term(bytes, static_cast<std::uint32_t>(by_doc.size())).has_value());
      for (const auto& [doc, positions] : by_doc) {
        std::vector<std::uint32_t> deltas;
        std::uint32_t last = 0;
        for (std::uint32_t p : positions) {
          deltas.push_back(p - last);
          last = p;
        }
        field_serializer->write_doc(doc, static_cast<std::uint32_t>(positions.size()), deltas);
      }
      EXPECT_TRUE(field_serializer->close_term().has_value());
    }
    EXPECT_TRUE(std::move(*field_serializer).close().has_value());
  }
  EXPECT_TRUE(std::move(*norms).close().has_value());
  auto closed = std::move(*serializer).close();
  EXPECT_TRUE(closed.has_value()) << (closed ? "" : closed.error().debug());
  meta.untrack_temp_docstore();
  return meta;
}

// Indexes `docs` through the segment writer (every field type, the schema's
// tokenizers and positions, as the index writer does) into one new segment of
// `index` and returns its meta, or the first failure. The documents get ids 0,
// 1, ... in order and the opstamps from `first_opstamp` on; like an indexing
// worker, it clears the meta's temporary-store flag once the segment is written.
inline Result<index::SegmentMeta> try_index_documents(const index::Index& index, const std::vector<schema::Document>& docs,
                                                      std::uint64_t first_opstamp = 0) {
  index::Segment segment = TESSERA_TRY(index::create_segment(index));
  indexer::SegmentWriter writer = TESSERA_TRY(indexer::SegmentWriter::for_segment(16'000'000, segment, index.schema()));
  for (std::size_t i = 0; i < docs.size(); ++i) TESSERA_TRY_VOID(writer.add_document({first_opstamp + i, docs[i]}));
  TESSERA_TRY(std::move(writer).finalize());
  index::SegmentMeta meta = segment.with_max_doc(static_cast<std::uint32_t>(docs.size())).meta();
  meta.untrack_temp_docstore();
  return meta;
}

// The same, for tests where indexing must succeed.
inline index::SegmentMeta index_documents(const index::Index& index, const std::vector<schema::Document>& docs) {
  auto meta = try_index_documents(index, docs);
  require_set_up(meta);
  return std::move(*meta);
}

// Writes the delete file of `deleted` at `opstamp` and returns the new meta.
inline index::SegmentMeta delete_docs(const index::Index& index, const index::SegmentMeta& meta,
                                      const std::vector<std::uint32_t>& deleted, std::uint64_t opstamp) {
  index::SegmentMeta with_deletes =
      index::segment_meta_set_deletes(meta, static_cast<std::uint32_t>(deleted.size()), opstamp);
  if (deleted.empty()) return with_deletes;
  common::BitSet alive = common::BitSet::with_max_full(meta.max_doc());
  for (std::uint32_t d : deleted) alive.remove(d);
  auto writer = index.directory().open_write(index::segment_file_path(with_deletes, index::SegmentComponent::Delete));
  require_set_up(writer);
  EXPECT_TRUE(common::write_alive_bitset(alive, **writer).has_value());
  EXPECT_TRUE((*writer)->terminate().has_value());
  return with_deletes;
}

// Commits `segments` as the index's meta.json.
inline void commit(const index::Index& index, std::vector<index::SegmentMeta> segments, std::uint64_t opstamp) {
  index::IndexMeta meta;
  meta.index_settings = index.settings();
  meta.segments = std::move(segments);
  meta.schema = index.schema();
  meta.opstamp = opstamp;
  auto saved = index::save_metas(meta, index.directory());
  EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().debug());
}

// A fresh index in a temporary folder, with the test schema unless told otherwise.
struct TestIndex {
  TempDir dir{"tessera-index"};
  std::shared_ptr<const index::Index> index;

  explicit TestIndex(schema::Schema schema = reader_test_schema()) {
    auto created = index::create_index_in_dir(dir.path(), std::move(schema));
    require_set_up(created);
    index = std::make_shared<const index::Index>(std::move(*created));
  }

  // Writes one segment per list of documents and commits them all.
  void commit_segments(const std::vector<std::vector<TestDoc>>& segments, std::uint64_t opstamp = 1) const {
    std::vector<index::SegmentMeta> metas;
    for (const auto& docs : segments) metas.push_back(write_segment(*index, docs));
    commit(*index, std::move(metas), opstamp);
  }
};

// A searcher over what the index has committed, held for as long as the object.
struct TestSearcher {
  reader::IndexReader reader;
  reader::SearcherLease lease;

  static TestSearcher open(const TestIndex& t) {
    index::IndexReaderSettings settings;
    settings.index = t.index;
    settings.reload_mode = index::ReloadPolicy::Manual;
    auto built = reader::index_reader_build(std::move(settings));
    require_set_up(built);
    auto lease = built->searcher();
    return TestSearcher{std::move(*built), std::move(lease)};
  }
  const reader::Searcher& operator*() const { return *lease; }
  const reader::Searcher* operator->() const { return &*lease; }
};

}  // namespace tessera::testing
