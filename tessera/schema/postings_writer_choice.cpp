/*
 * Picks a field's postings writer and recorder: the entry's type selects the writer kind, and for
 * text and JSON fields the indexing options select how much the recorder keeps.
 */
#include "tessera/schema/postings_writer_choice.h"

namespace tessera::schema {
namespace {

RecorderKind recorder_for(const TextFieldIndexing* indexing) noexcept {
  if (!indexing) return RecorderKind::DocIds;
  switch (indexing->record) {
    case IndexRecordOption::Basic:
      return RecorderKind::DocIds;
    case IndexRecordOption::Freq:
      return RecorderKind::TermFrequency;
    case IndexRecordOption::Position:
      return RecorderKind::TermFrequencyAndPosition;
  }
  // Reached only by a record value that matches no case; it falls back to the least detailed
  // recorder.
  return RecorderKind::DocIds;
}

}  // namespace

PostingsWriterChoice postings_writer_for_field(const FieldEntry& entry) noexcept {
  switch (entry.type()) {
    case Type::Text:
      return {PostingsWriterKind::Plain, recorder_for(entry.text_indexing())};
    case Type::JsonObject:
      return {PostingsWriterKind::Json, recorder_for(entry.text_indexing())};
    default:
      return {PostingsWriterKind::Plain, RecorderKind::DocIds};
  }
}

}  // namespace tessera::schema
