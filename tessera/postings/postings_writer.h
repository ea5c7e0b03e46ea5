// PostingsWriter: the in-memory postings of one field of a segment being
// built. Occurrences go into the segment's IndexingContext, where each term
// keeps a recorder (recorder.h); when the segment is written, the writer
// replays its terms, in sorted order, into the field's postings serializer.
//
// Writer kinds: the plain writer (every field type) records each term with one
// recorder kind; the JSON writer (json_object fields, json_postings_writer.h)
// records text tokens with the field's recorder and every other value with the
// DocIdRecorder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "tessera/core/error.h"
#include "tessera/postings/doc_id_mapping.h"
#include "tessera/postings/recorder.h"
#include "tessera/postings/term_hashmap.h"
#include "tessera/schema/field_entry.h"
#include "tessera/schema/postings_writer_choice.h"
#include "tessera/schema/term.h"
#include "tessera/tokenizer/token_stream.h"

namespace tessera::postings {

class PostingsSerializer;

// The longest token text recorded: with the 5-byte term header a text term
// stays within the term table's 16-bit key length.
inline constexpr std::size_t MAX_TOKEN_LEN = 65530;
// Added between the last position of one text value and the first of the
// next value of the same field in the same document.
inline constexpr std::uint32_t POSITION_GAP = 1;

// The running token count and next position of one field (or one JSON path)
// in one document; owned by the caller, starting at {0, 0}.
struct IndexingPosition {
  std::uint32_t num_tokens = 0;
  std::uint32_t end_position = 0;
  friend bool operator==(const IndexingPosition&, const IndexingPosition&) = default;
};

class PostingsWriter {
 public:
  virtual ~PostingsWriter() = default;

  // Records one occurrence of a whole value: `term` holds the whole Term bytes.
  // Counts one token. Errors: the arena is full (is_arena_full) or the term is
  // longer than the term table's keys; nothing is recorded then.
  Result<TermInsertionId> record_term(std::uint32_t doc, std::uint32_t position, std::span<const std::uint8_t> term,
                                      IndexingContext& ctx) {
    return record_hashed_term(doc, position, term, murmurhash2(term), ctx);
  }
  // The same with the term's hash, murmurhash2(term), computed by the caller
  // (who may have prefetched its bucket with it).
  virtual Result<TermInsertionId> record_hashed_term(std::uint32_t doc, std::uint32_t position,
                                                     std::span<const std::uint8_t> term, std::uint32_t hash,
                                                     IndexingContext& ctx) = 0;

  // Replays the field's terms, sorted by term bytes, into `sink` (documents
  // renumbered through `mapping` when there is one). The first error of the
  // sink ends the walk and is returned.
  virtual IoResult<void> serialize_into(std::span<const TermHashMapEntry> sorted_terms, const DocIdMapping* mapping,
                                        const IndexingContext& ctx, PostingsSink& sink) const = 0;
  // The same, into the field's postings serializer.
  IoResult<void> serialize_field_postings(std::span<const TermHashMapEntry> sorted_terms,
                                          const DocIdMapping* mapping, const IndexingContext& ctx,
                                          PostingsSerializer& serializer) const;

  // Records every token of `stream`: the term is the buffer's prefix (field,
  // type code, and for JSON the path, 0x00 and 's') followed by the token text,
  // at position position.end_position + the token's position. Tokens longer
  // than MAX_TOKEN_LEN are dropped with a warning. Adds the recorded tokens to
  // position.num_tokens; when at least one was recorded, end_position becomes
  // the end of the last one plus POSITION_GAP. The buffer is left at its prefix,
  // also on an error (which stops at the failing token; earlier tokens stay).
  virtual Result<void> index_token_stream(std::uint32_t doc, tokenizer::TokenStream& stream, schema::Term& term_buffer,
                                          IndexingContext& ctx, IndexingPosition& position) = 0;

  // Tokens and whole values recorded so far.
  virtual std::uint64_t total_num_tokens() const = 0;
};

// The writer a field gets (plain or JSON, with its recorder kind).
std::unique_ptr<PostingsWriter> make_postings_writer(schema::PostingsWriterChoice choice);
std::unique_ptr<PostingsWriter> postings_writer_from_field_entry(const schema::FieldEntry& entry);

// Hands a SortedTerms buffer back: the pages mapped for it (`mapped` bytes
// of them, to the process's page pool) or, when none were, the heap block.
struct SortedTermsRelease {
  std::size_t mapped = 0;
  void operator()(std::byte* p) const noexcept;
};

// A table's entries in sorted order, in the one buffer the sort has also
// held its two arrays of sort keys in (so the sort pages in no memory of
// its own).
class SortedTerms {
 public:
  SortedTerms() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const TermHashMapEntry* data() const { return entries_; }
  const TermHashMapEntry* begin() const { return entries_; }
  const TermHashMapEntry* end() const { return entries_ + size_; }
  const TermHashMapEntry& operator[](std::size_t i) const { return entries_[i]; }

 private:
  friend SortedTerms sorted_term_entries(const TermHashMap& map);

  std::unique_ptr<std::byte[], SortedTermsRelease> storage_;
  const TermHashMapEntry* entries_ = nullptr;  // in storage_
  std::size_t size_ = 0;
};

// The entries of the table sorted by term bytes (bytewise; a proper prefix
// first), so grouped by field.
SortedTerms sorted_term_entries(const TermHashMap& map);
// The most memory sorted_term_entries holds per term (the sorted entries,
// whose buffer first holds the sort keys), with room to spare.
inline constexpr std::size_t SORTED_TERM_BYTES = sizeof(Addr) + sizeof(TermHashMapEntry);

}  // namespace tessera::postings
