// Test helpers of the indexer: a schema with every kind of field, an index in a
// temporary folder, segments written through the segment writer, and
// everything a written segment holds read back through the segment reader into
// plain maps, so that two segments (or a segment and a model) compare with one ==.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/index/index.h"
#include "tessera/index/index_meta.h"
#include "tessera/index/save_metas.h"
#include "tessera/indexer/segment_writer.h"
#include "tessera/index/segment.h"
#include "tessera/postings/doc_set.h"
#include "tessera/reader/segment_reader.h"
#include "tessera/termdict/term_streamer.h"
#include "tessera/schema/document.h"
#include "tessera/schema/schema.h"
#include "tests/support/set_up.h"
#include "tests/support/temp_dir.h"

namespace tessera::indexer::testing {

// Fields of the test schema.
inline constexpr schema::Field kTitle{0};   // text, positions, norms, stored
inline constexpr schema::Field kSize{1};    // u64, indexed, single fast, stored
inline constexpr schema::Field kTag{2};     // text under an unregistered tokenizer, norms, stored
inline constexpr schema::Field kNote{3};    // text, stored only
inline constexpr schema::Field kSecret{4};  // text, frequencies, norms, not stored
inline constexpr schema::Field kCat{5};     // facet, stored
inline constexpr schema::Field kBlob{6};    // bytes, indexed, fast, stored
inline constexpr schema::Field kTags{7};    // u64, multi fast only
inline constexpr schema::Field kAttrs{8};   // json object, positions, stored

inline schema::Schema indexer_test_schema() {
  using namespace tessera::schema;
  SchemaBuilder b;
  (void)b.append_text_field("title", TextOptions{TextFieldIndexing{IndexRecordOption::Position, true, "default"}, true});
  b.append_field(FieldEntry::new_unchecked("size", FieldType::u64({true, false, Cardinality::SingleValue, true})));
  (void)b.append_text_field("tag", TextOptions{TextFieldIndexing{IndexRecordOption::Basic, true, "no-such-tokenizer"}, true});
  (void)b.append_text_field("note", TextOptions{std::nullopt, true});
  (void)b.append_text_field("secret", TextOptions{TextFieldIndexing{IndexRecordOption::Freq, true, "default"}, false});
  b.append_field(FieldEntry::new_unchecked("cat", FieldType::facet({true})));
  b.append_field(FieldEntry::new_unchecked("blob", FieldType::bytes({true, false, true, true})));
  b.append_field(FieldEntry::new_unchecked("tags", FieldType::u64({false, false, Cardinality::MultiValues, false})));
  b.append_field(FieldEntry::new_unchecked(
      "attrs", FieldType::json_object({true, TextFieldIndexing{IndexRecordOption::Position, true, "default"}})));
  return std::move(b).finish();
}

// An index in a temporary folder, with the settings given (a sort field, the
// store compression).
struct TestIndex {
  tessera::testing::TempDir dir{"tessera-indexer"};
  std::optional<index::Index> index;

  explicit TestIndex(schema::Schema schema, index::IndexSettings settings = {}) {
    auto created = index::create_index_in_dir(dir.path(), schema);
    ::tessera::testing::require_set_up(created);
    if (settings == index::IndexSettings{}) {
      index.emplace(std::move(*created));
      return;
    }
    EXPECT_TRUE(index::save_metas(index::IndexMeta::with_schema(std::move(schema), settings), created->directory()));
    auto reopened = index::open_index_in_dir(dir.path());
    ::tessera::testing::require_set_up(reopened);
    index.emplace(std::move(*reopened));
  }
  const index::Index& operator*() const { return *index; }
  const index::Index* operator->() const { return &*index; }
};

// A written segment: its meta (max_doc set, the temporary store no longer
// counted) and the opstamps finalize returned.
struct WrittenSegment {
  index::SegmentMeta meta;
  std::vector<std::uint64_t> opstamps;
};

// Writes `docs` (opstamps 0, 1, 2, ...) into one new segment through a segment writer.
inline WrittenSegment write_segment(const index::Index& index, const std::vector<schema::Document>& docs,
                                    std::size_t budget = 16'000'000) {
  auto segment = index::create_segment(index);
  ::tessera::testing::require_set_up(segment);
  auto writer = SegmentWriter::for_segment(budget, *segment, index.schema());
  ::tessera::testing::require_set_up(writer);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    auto added = writer->add_document(AddOperation{i, docs[i]});
    EXPECT_TRUE(added) << added.error().message();
  }
  auto opstamps = std::move(*writer).finalize();
  ::tessera::testing::require_set_up(opstamps);
  index::Segment written = segment->with_max_doc(static_cast<std::uint32_t>(docs.size()));
  written.meta().untrack_temp_docstore();
  return {written.meta(), opstamps ? std::move(*opstamps) : std::vector<std::uint64_t>{}};
}

// One document of a posting list: doc id, term frequency, positions.
using Posting = std::tuple<std::uint32_t, std::uint32_t, std::vector<std::uint32_t>>;

struct SegmentDump {
  std::uint32_t max_doc = 0;
  std::vector<schema::Document> stored;                                              // by doc id
  std::map<std::pair<std::uint32_t, std::string>, std::vector<Posting>> postings;   // (field, term value)
  std::map<std::uint32_t, std::uint64_t> total_tokens;                               // by field
  std::map<std::uint32_t, std::vector<std::uint8_t>> fieldnorms;                     // by field, then doc
  std::map<std::uint32_t, std::vector<std::vector<std::uint64_t>>> fast;             // by field, then doc
  std::map<std::uint32_t, std::vector<std::vector<std::uint8_t>>> fast_bytes;        // by field, then doc

  friend bool operator==(const SegmentDump&, const SegmentDump&) = default;
};

// Reads every live document of the segment. Fails the test on any read error.
inline SegmentDump dump_segment(const index::Index& index, const index::SegmentMeta& meta) {
  SegmentDump out;
  auto reader = reader::segment_reader_open(index, meta);
  EXPECT_TRUE(reader) << reader.error().message();
  if (!reader) return out;
  out.max_doc = reader->max_doc();
  auto store = reader->get_store_reader();
  ::tessera::testing::require_set_up(store);
  for (std::uint32_t d = 0; d < reader->max_doc(); ++d) {
    auto doc = store->get(d);
    EXPECT_TRUE(doc) << doc.error().message();
    out.stored.push_back(doc ? std::move(*doc) : schema::Document());
  }
  const schema::Schema& schema = index.schema();
  for (const auto& [field, entry] : schema.entries()) {
    const std::uint32_t f = field.field_id();
    if (entry->is_indexed()) {
      auto inverted = reader->inverted_index_for_field(field);
      ::tessera::testing::require_set_up(inverted);
      out.total_tokens[f] = (*inverted)->total_num_tokens();
      auto terms = (*inverted)->terms().stream();
      ::tessera::testing::require_set_up(terms);
      const auto option = *entry->index_record_option();
      while (terms->advance().value_or(false)) {
        const auto key = terms->key();
        auto info = terms->value();
        auto postings = (*inverted)->read_postings(*info, option);
        ::tessera::testing::require_set_up(postings);
        auto& list = out.postings[std::pair(f, std::string(key.begin(), key.end()))];
        for (auto d = postings->doc(); d != postings::TERMINATED; d = postings->advance()) {
          std::vector<std::uint32_t> positions;
          EXPECT_TRUE(postings->positions(positions));
          list.emplace_back(d, postings->term_freq(), std::move(positions));
        }
      }
    }
    if (entry->has_fieldnorms()) {
      auto norms = reader->fieldnorm_reader_for_field(field);
      ::tessera::testing::require_set_up(norms);
      auto& ids = out.fieldnorms[f];
      for (std::uint32_t d = 0; d < reader->max_doc(); ++d) ids.push_back(norms->fieldnorm_id(d));
    }
    const auto cardinality = entry->fast_cardinality();
    if (entry->type() == schema::Type::Bytes) {
      if (!cardinality) continue;
      auto column = reader->fast_fields().bytes_fast_field_reader(field);
      ::tessera::testing::require_set_up(column);
      for (std::uint32_t d = 0; d < reader->max_doc(); ++d) {
        auto bytes = column->get_bytes(d);
        out.fast_bytes[f].emplace_back(bytes.begin(), bytes.end());
      }
    } else if (entry->type() == schema::Type::Facet ||
               (cardinality && *cardinality == schema::Cardinality::MultiValues)) {
      auto column = reader->fast_fields().multi_fast_field_reader(field);
      ::tessera::testing::require_set_up(column);
      for (std::uint32_t d = 0; d < reader->max_doc(); ++d) {
        std::vector<std::uint64_t> values;
        column->get_vals(d, values);
        out.fast[f].push_back(std::move(values));
      }
    } else if (cardinality) {
      auto column = reader->fast_fields().fast_field_reader_with_idx(field, 0);
      EXPECT_TRUE(column) << column.error().message();
      for (std::uint32_t d = 0; d < reader->max_doc(); ++d) out.fast[f].push_back({column->get_val(d)});
    }
  }
  return out;
}

}  // namespace tessera::indexer::testing
