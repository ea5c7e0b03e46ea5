// Test helpers of the segment updater: segments written the way an indexing worker
// writes them, and what a committed index holds, read back through its readers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessera/index/segment.h"
#include "tessera/indexer/segment_entry.h"
#include "tessera/reader/segment_reader.h"
#include "tests/support/segment_fixture.h"

namespace tessera::indexer::testing {

using tessera::testing::kBody;
using tessera::testing::kNote;
using tessera::testing::TestDoc;

// Writes `docs` as one new segment (opstamps from `first_opstamp` on) through the
// segment writer and gives its entry, ready to be handed to the updater.
inline Result<SegmentEntry> write_entry(const index::Index& index, const std::vector<TestDoc>& docs,
                                        DeleteCursor cursor, Opstamp first_opstamp = 0) {
  std::vector<schema::Document> documents;
  for (const TestDoc& test_doc : docs) {
    schema::Document& doc = documents.emplace_back();
    for (const auto& [field, text] : test_doc) doc.add_text(field, text);
  }
  index::SegmentMeta meta = TESSERA_TRY(tessera::testing::try_index_documents(index, documents, first_opstamp));
  return SegmentEntry{std::move(meta), std::nullopt, std::move(cursor)};
}

// Documents with a body "<word> all" and a note "note of <word>", one per word.
inline std::vector<TestDoc> docs_of(const std::vector<std::string>& words) {
  std::vector<TestDoc> docs;
  for (const auto& w : words) docs.push_back({{kBody, w + " all"}, {kNote, "note of " + w}});
  return docs;
}

// The notes of the live documents whose body holds `word`, found through the term
// dictionary, postings and store of each of `readers`. A failure to read them is
// returned.
inline Result<std::vector<std::string>> live_notes_in(const std::vector<reader::SegmentReader>& readers,
                                                      const std::string& word) {
  std::vector<std::string> notes;
  for (const reader::SegmentReader& reader : readers) {
    auto inverted = TESSERA_TRY(reader.inverted_index_for_field(kBody));
    std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(word.data()), word.size());
    auto info = TESSERA_TRY(inverted->get_term_info(key));
    if (!info) continue;
    auto postings = TESSERA_TRY(inverted->read_block_postings(*info, schema::IndexRecordOption::Basic));
    store::StoreReader store = TESSERA_TRY(reader.get_store_reader());
    for (; !postings.docs().empty(); postings.advance()) {
      for (std::uint32_t doc : postings.docs()) {
        if (reader.is_deleted(doc)) continue;
        schema::Document stored = TESSERA_TRY(store.get(doc));
        const schema::Value* note = stored.get_first(kNote);
        if (note != nullptr && note->as_str()) notes.emplace_back(*note->as_str());
      }
    }
  }
  return notes;
}

// The same through the readers of every committed segment of `index`.
inline Result<std::vector<std::string>> live_notes(const index::Index& index, const std::string& word) {
  index::IndexMeta meta = TESSERA_TRY(index.load_metas());
  std::vector<reader::SegmentReader> readers;
  for (const index::SegmentMeta& segment : meta.segments)
    readers.push_back(TESSERA_TRY(reader::segment_reader_open(index, segment)));
  return live_notes_in(readers, word);
}

inline Result<std::optional<std::string>> find_note(const index::Index& index, const std::string& word) {
  std::vector<std::string> notes = TESSERA_TRY(live_notes(index, word));
  if (notes.empty()) return std::optional<std::string>();
  return std::optional(std::move(notes.front()));
}

}  // namespace tessera::indexer::testing
