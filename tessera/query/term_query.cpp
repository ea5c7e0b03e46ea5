/*
 * Finds and scores the documents holding one term. SearcherStatistics sums counts over all
 * segments, from which TermQuery builds a BM25 weight shared by the segments; TermWeight then
 * joins it with a segment's postings and field norms in a TermScorer. Scoring, explaining and
 * iterating all go through specialized_scorer, while count can often answer from the term
 * dictionary alone. With scoring off, no statistics are gathered and no field norms are read.
 */
#include "tessera/query/term_query.h"

#include "tessera/core/debug_fmt.h"
#include "tessera/query/block_wand.h"

namespace tessera::query {

// ---------------------------------------------------------------------------
// Statistics

Result<std::uint64_t> SearcherStatistics::total_num_docs() const {
  std::uint64_t total = 0;
  // max_doc also counts deleted documents. The document frequencies below come from the term
  // dictionary and are not reduced by deletions either, so the two stay comparable.
  for (const auto& segment : searcher_->segment_readers()) total += segment->max_doc();
  return total;
}

Result<std::uint64_t> SearcherStatistics::total_num_tokens(schema::Field field) const {
  std::uint64_t total = 0;
  for (const auto& segment : searcher_->segment_readers()) {
    const auto inverted_index = TESSERA_TRY(segment->inverted_index_for_field(field));
    total += inverted_index->total_num_tokens();
  }
  return total;
}

Result<std::uint64_t> SearcherStatistics::doc_freq(const schema::Term& term) const {
  std::uint64_t total = 0;
  for (const auto& segment : searcher_->segment_readers()) {
    const auto inverted_index = TESSERA_TRY(segment->inverted_index_for_field(term.field()));
    const auto term_info = TESSERA_TRY(inverted_index->get_term_info(term.value_bytes()));
    // A segment without the term adds nothing: frequencies of 3 and 4 in two segments and no entry
    // in a third give 7.
    if (term_info) total += term_info->doc_freq;
  }
  return total;
}

Result<void> check_field_indexed(const schema::Schema& schema, schema::Field field) {
  const schema::FieldEntry& entry = schema.entry_of(field);
  if (entry.is_indexed()) return {};
  return std::unexpected(TesseraError::schema_error("Field " + core::quoted(entry.name) + " is not indexed."));
}

// ---------------------------------------------------------------------------
// TermWeight

Result<TermScorer> TermWeight::specialized_scorer(const reader::SegmentReader& reader, Score boost) const {
  const schema::Field field = term_.field();
  const auto inverted_index = TESSERA_TRY(reader.inverted_index_for_field(field));

  std::optional<fieldnorm::FieldNormReader> norms;
  // Norms are loaded only for scoring; without them a constant norm stands in further down.
  if (scoring_enabled_) norms = TESSERA_TRY(reader.fieldnorm_readers().get_field(field, reader.max_doc()));
  std::optional<Score> segment_average;
  // The count guards the division against a segment without documents. This must also run before
  // norms is moved from below.
  if (norms && norms->num_docs() != 0) {
    // As the postings serializer computed it when it chose the block maxima.
    segment_average =
        static_cast<Score>(inverted_index->total_num_tokens()) / static_cast<Score>(norms->num_docs());
  }
  fieldnorm::FieldNormReader fieldnorm_reader =
      norms ? std::move(*norms) : fieldnorm::FieldNormReader::constant(reader.max_doc(), 1);

  const auto term_info = TESSERA_TRY(inverted_index->get_term_info(term_.value_bytes()));
  // A term missing from this segment is no error: the scorer gets empty postings and matches
  // nothing.
  postings::SegmentPostings postings = postings::SegmentPostings::empty();
  if (term_info) postings = TESSERA_TRY(inverted_index->read_postings(*term_info, record_option_));
  // The boost goes onto the weight made from the whole searcher's statistics, so a term's scores
  // are comparable across segments. segment_average is passed separately because it describes this
  // segment alone.
  return TermScorer(std::move(postings), std::move(fieldnorm_reader), bm25_weight_.boost_by(boost), segment_average);
}

Result<BoxedScorer> TermWeight::scorer(const reader::SegmentReader& reader, Score boost) const {
  return std::make_unique<TermScorer>(TESSERA_TRY(specialized_scorer(reader, boost)));
}

Result<Explanation> TermWeight::explain(const reader::SegmentReader& reader, DocId doc) const {
  TermScorer scorer = TESSERA_TRY(specialized_scorer(reader, 1.0f));
  // A new scorer already stands on its first document, and seeking only goes forward. If that
  // document lies beyond doc, the seek is skipped and the comparison below reports no match.
  if (scorer.doc() < doc) scorer.seek(doc);
  if (scorer.doc() != doc) return std::unexpected(does_not_match(doc));
  Explanation explanation = scorer.explain();
  explanation.add_context("Term=" + core::to_debug_string(term_));
  return explanation;
}

Result<std::uint32_t> TermWeight::count(const reader::SegmentReader& reader) const {
  // The stored document frequency still includes deleted documents, so a segment with deletions
  // has to walk the postings and count the live ones. Without deletions the frequency is the
  // answer and no postings are read.
  if (const common::AliveBitSet* alive = reader.alive_bitset()) {
    BoxedScorer scorer = TESSERA_TRY(this->scorer(reader, 1.0f));
    return scorer->count_alive(*alive);
  }
  const auto inverted_index = TESSERA_TRY(reader.inverted_index_for_field(term_.field()));
  const auto term_info = TESSERA_TRY(inverted_index->get_term_info(term_.value_bytes()));
  return term_info ? term_info->doc_freq : 0u;
}

Result<void> TermWeight::for_each(const reader::SegmentReader& reader, ScoredDocCallback callback) const {
  TermScorer scorer = TESSERA_TRY(specialized_scorer(reader, 1.0f));
  for_each_scored(scorer, callback);
  return {};
}

Result<void> TermWeight::for_each_pruning(Score threshold, const reader::SegmentReader& reader,
                                          PruningCallback callback) const {
  TermScorer scorer = TESSERA_TRY(specialized_scorer(reader, 1.0f));
  // Block maxima let whole blocks be skipped when they cannot beat the threshold. Without them
  // each document has to be scored and compared.
  if (scorer.supports_block_max()) {
    block_wand_single_term(scorer, threshold, callback);
  } else {
    for_each_pruning_scored(scorer, threshold, callback);
  }
  return {};
}

// ---------------------------------------------------------------------------
// TermQuery

Result<TermWeight> TermQuery::specialized_weight(const reader::Searcher& searcher, bool scoring_enabled) const {
  // This comes first so that an unindexed field gives a schema error and not merely an empty
  // result.
  TESSERA_TRY_VOID(check_field_indexed(searcher.schema(), term_.field()));
  if (!scoring_enabled) {
    // A placeholder weight with an idf of 1.0 avoids reading statistics from all segments. Basic
    // replaces the requested record option because frequencies matter only to the score.
    scoring::Bm25Weight unscored = scoring::Bm25Weight::from_idf(Explanation("<no score>", 1.0f), 1.0f);
    return TermWeight(term_, schema::IndexRecordOption::Basic, std::move(unscored), false);
  }
  const SearcherStatistics statistics(searcher);
  // The statistics cover the whole searcher, so this is computed once here and not per segment.
  // The span presents the single term as a list of one without copying it.
  scoring::Bm25Weight bm25_weight = TESSERA_TRY(scoring::Bm25Weight::for_terms(statistics, std::span(&term_, 1)));
  return TermWeight(term_, record_option_, std::move(bm25_weight), true);
}

void TermQuery::debug_to(std::string& out) const {
  out += "TermQuery(";
  term_.debug_to(out);
  out += ")";
}

Result<BoxedWeight> TermQuery::weight(const reader::Searcher& searcher, bool scoring_enabled) const {
  return std::make_unique<TermWeight>(TESSERA_TRY(specialized_weight(searcher, scoring_enabled)));
}

}  // namespace tessera::query
