// Writes one field's postings through the serializer into memory and opens them
// again with the readers, so tests can compare bytes and cursors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/directory/composite_file.h"
#include "tessera/fieldnorm/reader.h"
#include "tessera/postings/inverted_index_reader.h"
#include "tessera/postings/postings_serializer.h"
#include "tessera/schema/field_entry.h"
#include "tessera/schema/schema.h"
#include "tessera/termdict/term_dictionary.h"
#include "tests/support/set_up.h"
#include "tests/tessera/postings/postings_memory.h"

namespace tessera::postings::testing {

// One document of a term. The frequency is passed on as given and not derived from the positions,
// so a test that sets one has to keep the other in step when positions are written.
struct DocEntry {
  std::uint32_t doc = 0;
  std::uint32_t tf = 1;
  std::vector<std::uint32_t> positions;  // absolute, increasing; tf of them with "position"
};

// Terms given to write_field need rising keys, since the serializer refuses a key that sorts
// before the previous one.
struct TermEntry {
  std::string key;
  std::vector<DocEntry> docs;
};

// The span borrows the characters of the key, so a temporary string is good only within the call
// that uses it.
inline std::span<const std::uint8_t> key_bytes(const std::string& key) {
  return {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()};
}

// The three files as written, and a reader opened on them. Index i means the same term in infos,
// in the accessors and in the list given to write_field.
struct WrittenField {
  std::vector<std::uint8_t> term_file, idx_file, pos_file;
  std::optional<InvertedIndexReader> reader;
  std::vector<termdict::TermInfo> infos;  // in the order of the terms given

  // The bytes of term i's postings and positions.
  std::vector<std::uint8_t> postings_bytes(std::size_t i) const {
    auto b = reader->postings_slice().read_bytes_slice(infos[i].postings_range.start, infos[i].postings_range.end);
    return {b->begin(), b->end()};
  }
  std::vector<std::uint8_t> positions_bytes(std::size_t i) const {
    auto b = reader->positions_slice().read_bytes_slice(infos[i].positions_range.start, infos[i].positions_range.end);
    return {b->begin(), b->end()};
  }
  // The requested option may be lower than the written one: Basic on a field written with Freq
  // reports a frequency of 1 for each document.
  SegmentPostings postings(std::size_t i, IndexRecordOption requested) const {
    auto p = reader->read_postings(infos[i], requested);
    ::tessera::testing::require_set_up(p);
    return std::move(*p);
  }
};

// Position deltas of one document: the first position, then the gaps.
inline std::vector<std::uint32_t> deltas_of(const std::vector<std::uint32_t>& positions) {
  std::vector<std::uint32_t> deltas;
  // Starting from 0 makes the first delta the position itself: {1, 4} becomes {1, 3}. Positions
  // must not fall, or the unsigned difference wraps.
  std::uint32_t previous = 0;
  for (std::uint32_t p : positions) {
    deltas.push_back(p - previous);
    previous = p;
  }
  return deltas;
}

// Writes all terms as field 0, closes everything, then opens the result again. Without norms the
// block maxima are written as zeros, and total_num_tokens is stored as given, not counted from the
// terms.
inline WrittenField write_field(IndexRecordOption option, const std::vector<TermEntry>& terms,
                                std::optional<fieldnorm::FieldNormReader> norms = std::nullopt,
                                std::uint64_t total_num_tokens = 0) {
  WrittenField out;
  // The sinks write into the vectors of out, so out has to exist first and stay in place until the
  // serializer is closed.
  auto serializer = open_inverted_index_serializer(std::make_unique<SinkWriter>(out.term_file),
                                                   std::make_unique<SinkWriter>(out.idx_file),
                                                   std::make_unique<SinkWriter>(out.pos_file), text_schema(option));
  ::tessera::testing::require_set_up(serializer);
  auto field = serializer->open_field_postings_serializer(schema::Field(0), total_num_tokens, std::move(norms));
  ::tessera::testing::require_set_up(field);
  for (const TermEntry& term : terms) {
    // The document count is announced before the documents, so it is taken from the same list that
    // the next line writes.
    EXPECT_TRUE(field->new_term(key_bytes(term.key), static_cast<std::uint32_t>(term.docs.size())).has_value());
    for (const DocEntry& d : term.docs) field->write_doc(d.doc, d.tf, deltas_of(d.positions));
    EXPECT_TRUE(field->close_term().has_value());
  }
  // The field is closed before the serializer that opened it, and both before the files are read.
  // Each close consumes its object, hence the moves.
  EXPECT_TRUE(std::move(*field).close().has_value());
  EXPECT_TRUE(std::move(*serializer).close().has_value());

  // Each file is a composite with one part per field; part 0 belongs to field 0 written above.
  auto open_sub = [](const std::vector<std::uint8_t>& file) {
    auto composite = directory::CompositeFile::open(directory::FileSlice(file));
    ::tessera::testing::require_set_up(composite);
    auto sub = composite->open_sub_file(0);
    ::tessera::testing::require_set_up(sub, "sub-file 0");
    return *sub;
  };
  auto dictionary = termdict::TermDictionary::open(open_sub(out.term_file));
  ::tessera::testing::require_set_up(dictionary);
  auto terms_ptr = std::make_shared<const termdict::TermDictionary>(std::move(*dictionary));
  auto reader = InvertedIndexReader::open(terms_ptr, open_sub(out.idx_file), open_sub(out.pos_file), option);
  ::tessera::testing::require_set_up(reader);
  out.reader.emplace(std::move(*reader));
  for (const TermEntry& term : terms) {
    // The lookup can fail, or succeed and find nothing, so there are two checks before the double
    // dereference.
    auto info = out.reader->get_term_info(key_bytes(term.key));
    ::tessera::testing::require_set_up(info);
    ::tessera::testing::require_set_up(*info, "term info");
    out.infos.push_back(**info);
  }
  return out;
}

// Documents first..first+n-1, each with frequency tf.
inline std::vector<DocEntry> consecutive_docs(std::uint32_t first, std::uint32_t n, std::uint32_t tf = 1) {
  std::vector<DocEntry> docs;
  for (std::uint32_t i = 0; i < n; ++i) {
    DocEntry d{first + i, tf, {}};
    // Positions are two apart: frequency 3 gives 0, 2, 4, and so the deltas 0, 2, 2.
    for (std::uint32_t p = 0; p < tf; ++p) d.positions.push_back(p * 2);
    docs.push_back(std::move(d));
  }
  return docs;
}

}  // namespace tessera::postings::testing
