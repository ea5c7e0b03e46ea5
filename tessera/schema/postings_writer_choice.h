// Which postings writer a field gets when a segment writer is created: the
// choice only; the writers themselves belong to the indexing side.
//
//   text without indexing, or record basic   plain writer, document ids only
//   text with record freq                    plain writer, term frequencies
//   text with record position                plain writer, frequencies and positions
//   u64, i64, f64, date, facet, bytes        plain writer, document ids only
//   json_object                              JSON writer (an inner writer for text values and
//                                            one for the others), recorder as for text
#pragma once

#include <cstdint>

#include "tessera/schema/field_entry.h"

namespace tessera::schema {

enum class RecorderKind : std::uint8_t { DocIds, TermFrequency, TermFrequencyAndPosition };
enum class PostingsWriterKind : std::uint8_t { Plain, Json };

struct PostingsWriterChoice {
  PostingsWriterKind writer;
  RecorderKind recorder;
  friend bool operator==(PostingsWriterChoice, PostingsWriterChoice) = default;
};

PostingsWriterChoice postings_writer_for_field(const FieldEntry& entry) noexcept;

}  // namespace tessera::schema
