// Indexing the values of a json_object field.
//
// Each leaf of the object becomes one term (text: one term per token) whose
// value bytes are the path of keys from the root and the typed leaf:
//
//   'j' | key 0x01 key 0x01 ... key 0x00 | inner type | inner value
//
//   null                      nothing
//   true / false              'u' 1 / 0
//   integer >= 0 / < 0        'u' / 'i'
//   other number              'f'
//   RFC 3339 date-time text   'd', whole seconds in UTC
//   other text                's' + each token of the field's analyser
//   array                     each element at the same path
//   object                    its keys pushed onto the path
//
// The JSON postings writer records text tokens with the field's recorder and
// every other value with the DocIdRecorder; on replay it picks the recorder by
// the inner type code that follows the path.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "tessera/postings/postings_writer.h"
#include "tessera/schema/date_time.h"
#include "tessera/schema/field_entry.h"
#include "tessera/schema/postings_writer_choice.h"
#include "tessera/schema/value.h"
#include "tessera/tokenizer/analyzer.h"

namespace tessera::postings {

// Where a JSON term's path ends and its inner value begins, by the checks of
// replay: the value bytes (after the 5-byte header) hold a 0x00, the path
// before it is UTF-8, and a valid type code follows. Nothing for other bytes.
std::optional<schema::TermType> json_term_inner_type(std::span<const std::uint8_t> term_value) noexcept;

// A JSON postings writer whose text tokens use the given recorder kind.
std::unique_ptr<PostingsWriter> make_json_postings_writer(schema::RecorderKind text_recorder);

// Reads an RFC 3339 date-time (2020-01-01T00:00:00Z, 2020-01-01t00:00:00.5+01:00,
// a space for the T) as the UTC instant it names. Nothing for any other text,
// including dates without a time or an offset.
std::optional<schema::DateTime> parse_rfc3339(std::string_view text) noexcept;

// Indexes the values of a json_object field in one document through the
// field's postings writer. `term_buffer` must already hold the field number;
// `analyzer` tokenizes the text leaves. A value that is not a JSON object
// fails with SchemaError "Expected a Json for field <name>" (the values before
// it stay recorded); a full arena or an over-long term fails as record_term.
Result<void> index_json_values(std::uint32_t doc, std::span<const schema::Value* const> values,
                               const schema::FieldEntry& entry, tokenizer::Analyzer& analyzer,
                               schema::Term& term_buffer, PostingsWriter& postings_writer, IndexingContext& ctx);

// One value of the field (the positions of its text restart at 0).
Result<void> index_json_value(std::uint32_t doc, const schema::Value& value, const schema::FieldEntry& entry,
                              tokenizer::Analyzer& analyzer, schema::Term& term_buffer,
                              PostingsWriter& postings_writer, IndexingContext& ctx);

}  // namespace tessera::postings
