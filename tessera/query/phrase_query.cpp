/*
 * Checks a phrase against the schema, weighs it with BM25 and runs it segment by segment. The
 * query's specialized_weight() copies the sorted terms into a PhraseWeight, whose phrase_scorer()
 * opens the postings of each term in a segment; scorer(), explain(), count() and the for_each
 * walks all start from it. It has three outcomes to keep apart: an error, no scorer because a term
 * is absent, and a scorer on its first match or at the end. Position reads can also fail in
 * mid-walk, which shows only in the scorer's error().
 */
#include "tessera/query/phrase_query.h"

#include <algorithm>

#include <fmt/format.h>

#include "tessera/core/check.h"
#include "tessera/core/debug_fmt.h"
#include "tessera/query/empty_query.h"
#include "tessera/query/term_query.h"

namespace tessera::query {

PhraseQuery::PhraseQuery(std::vector<std::pair<std::size_t, schema::Term>> phrase_terms)
    : phrase_terms_(std::move(phrase_terms)) {
  std::stable_sort(phrase_terms_.begin(), phrase_terms_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Checked before the first term is read below, which an empty list would not have.
  TESSERA_CHECK(phrase_terms_.size() > 1, "A phrase query is required to have strictly more than one term.");
  field_ = phrase_terms_[0].second.field();
  for (const auto& [offset, term] : phrase_terms_) {
    TESSERA_CHECK(term.field() == field_, "All terms from a phrase query must belong to the same field");
  }
}

Result<PhraseWeight> PhraseQuery::specialized_weight(const reader::Searcher& searcher, bool scoring_enabled) const {
  const schema::FieldEntry& entry = searcher.schema().entry_of(field_);
  const bool text_like = entry.type() == schema::Type::Text || entry.type() == schema::Type::JsonObject;
  const schema::TextFieldIndexing* indexing = entry.text_indexing();
  // The indexing pointer is tested before its record is read, and this runs before any statistics
  // are gathered, so an unsuitable field fails early.
  if (!text_like || indexing == nullptr || !schema::has_positions(indexing->record)) {
    return std::unexpected(TesseraError::schema_error("Applied phrase query on field " + core::quoted(entry.name) +
                                                      ", which does not have positions indexed"));
  }
  std::vector<schema::Term> terms;
  terms.reserve(phrase_terms_.size());
  for (const auto& [offset, term] : phrase_terms_) terms.push_back(term);
  const SearcherStatistics statistics(searcher);
  // One weight covers the whole phrase and takes its statistics from the searcher, not from a
  // segment, so scores from different segments stay comparable. It is built even when scoring is
  // off.
  scoring::Bm25Weight weight = TESSERA_TRY(scoring::Bm25Weight::for_terms(statistics, terms));
  return PhraseWeight(phrase_terms_, std::move(weight), slop_, scoring_enabled);
}

void PhraseQuery::debug_to(std::string& out) const {
  fmt::format_to(std::back_inserter(out), "PhraseQuery {{ field: Field({}), phrase_terms: [", field_.field_id());
  for (std::size_t i = 0; i < phrase_terms_.size(); ++i) {
    if (i) out += ", ";
    fmt::format_to(std::back_inserter(out), "({}, ", phrase_terms_[i].first);
    phrase_terms_[i].second.debug_to(out);
    out += ")";
  }
  fmt::format_to(std::back_inserter(out), "], slop: {} }}", slop_);
}

Result<BoxedWeight> PhraseQuery::weight(const reader::Searcher& searcher, bool scoring_enabled) const {
  return std::make_unique<PhraseWeight>(TESSERA_TRY(specialized_weight(searcher, scoring_enabled)));
}

void PhraseQuery::query_terms(QueryTerms& terms) const {
  // Assigning, rather than inserting only when new, makes the need for positions win over a false
  // already recorded for the same term.
  for (const auto& [offset, term] : phrase_terms_) terms.insert_or_assign(term, true);
}

Result<fieldnorm::FieldNormReader> PhraseWeight::fieldnorm_reader(const reader::SegmentReader& reader) const {
  if (scoring_enabled_) {
    const schema::Field field = phrase_terms_[0].second.field();
    auto norms = TESSERA_TRY(reader.fieldnorm_readers().get_field(field, reader.max_doc()));
    if (norms) return std::move(*norms);
  }
  // Reached with scoring off or when the field has no norms in this segment; every document then
  // gets the same norm, and the scorer still has a reader to work with.
  return fieldnorm::FieldNormReader::constant(reader.max_doc(), 1);
}

Result<std::optional<PhraseScorer>> PhraseWeight::phrase_scorer(const reader::SegmentReader& reader,
                                                                Score boost) const {
  scoring::Bm25Weight boosted = similarity_weight_.boost_by(boost);
  fieldnorm::FieldNormReader norms = TESSERA_TRY(fieldnorm_reader(reader));
  const auto inverted_index = TESSERA_TRY(reader.inverted_index_for_field(phrase_terms_[0].second.field()));
  std::vector<std::pair<std::size_t, postings::SegmentPostings>> terms;
  terms.reserve(phrase_terms_.size());
  for (const auto& [offset, term] : phrase_terms_) {
    const auto term_info = TESSERA_TRY(inverted_index->get_term_info(term.value_bytes()));
    // One absent term rules out the phrase in this segment. That is a normal empty result, not an
    // error, and the postings opened so far are dropped.
    if (!term_info) return std::nullopt;
    // The offset travels with the postings because the scorer aligns terms by it: offsets 0 and 2
    // become shifts of 2 and 0, so positions 5 and 7 meet on 7.
    terms.emplace_back(offset,
                       TESSERA_TRY(inverted_index->read_postings(*term_info, schema::IndexRecordOption::Position)));
  }
  PhraseScorer scorer(std::move(terms), std::move(boosted), std::move(norms), scoring_enabled_, slop_);
  // The constructor already searches for the first match, so it can hit a failed position read,
  // which it can only leave in error().
  if (scorer.error()) return std::unexpected(*scorer.error());
  return std::optional<PhraseScorer>(std::move(scorer));
}

Result<BoxedScorer> PhraseWeight::scorer(const reader::SegmentReader& reader, Score boost) const {
  auto scorer = TESSERA_TRY(phrase_scorer(reader, boost));
  if (!scorer) return std::make_unique<EmptyScorer>();
  return std::make_unique<PhraseScorer>(std::move(*scorer));
}

Result<Explanation> PhraseWeight::explain(const reader::SegmentReader& reader, DocId doc) const {
  auto scorer = TESSERA_TRY(phrase_scorer(reader, 1.0f));
  // A scorer already past doc stays where it is: if its first match is 7, seek(5) returns 7, which
  // differs from 5 and means no match.
  if (!scorer || scorer->seek(doc) != doc) return std::unexpected(does_not_match(doc));
  const fieldnorm::FieldNormReader norms = TESSERA_TRY(fieldnorm_reader(reader));
  Explanation explanation("Phrase Scorer", scorer->score());
  // The phrase count belongs to the document the scorer stands on, so it is read after the seek.
  // The scorer was made with boost 1, in keeping with the unboosted weight explained here.
  explanation.add_detail(similarity_weight_.explain(norms.fieldnorm_id(doc), scorer->phrase_count()));
  return explanation;
}

Result<std::uint32_t> PhraseWeight::count(const reader::SegmentReader& reader) const {
  auto scorer = TESSERA_TRY(phrase_scorer(reader, 1.0f));
  if (!scorer) return 0u;
  const std::uint32_t n = count_scorer(*scorer, reader);
  // A failed read ends the walk with END_OF_DOCS, just as running out of matches does. Without
  // this test a partial count would pass for a complete one.
  if (scorer->error()) return std::unexpected(*scorer->error());
  return n;
}

Result<void> PhraseWeight::for_each(const reader::SegmentReader& reader, ScoredDocCallback callback) const {
  auto scorer = TESSERA_TRY(phrase_scorer(reader, 1.0f));
  if (!scorer) return {};
  for_each_scored(*scorer, callback);
  // The callback may already have received documents by the time an error is returned, so a caller
  // must not take them for the full result.
  if (scorer->error()) return std::unexpected(*scorer->error());
  return {};
}

Result<void> PhraseWeight::for_each_pruning(Score threshold, const reader::SegmentReader& reader,
                                            PruningCallback callback) const {
  auto scorer = TESSERA_TRY(phrase_scorer(reader, 1.0f));
  if (!scorer) return {};
  for_each_pruning_scored(*scorer, threshold, callback);
  // Pruned walks end the same way on a failed read, so the error is looked at after the walk here
  // too.
  if (scorer->error()) return std::unexpected(*scorer->error());
  return {};
}

}  // namespace tessera::query
