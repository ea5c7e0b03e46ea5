#include "tessera/query/boost_query.h"

#include <charconv>

namespace tessera::query {

std::string format_boost(Score boost) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, boost, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

Result<BoxedScorer> BoostWeight::scorer(const reader::SegmentReader& reader, Score boost) const {
  return weight_->scorer(reader, boost * boost_);
}

Result<Explanation> BoostWeight::explain(const reader::SegmentReader& reader, DocId doc) const {
  BoxedScorer scorer = TESSERA_TRY(this->scorer(reader, 1.0f));
  if (scorer->seek(doc) != doc) return std::unexpected(does_not_match(doc));
  Explanation explanation("Boost x" + format_boost(boost_) + " of ...", scorer->score());
  explanation.add_detail(TESSERA_TRY(weight_->explain(reader, doc)));
  return explanation;
}

void Boost::debug_to(std::string& out) const {
  out += "Boost(query=";
  query_->debug_to(out);
  out += ", boost=";
  out += format_boost(boost_);
  out += ")";
}

Result<BoxedWeight> Boost::weight(const reader::Searcher& searcher, bool scoring_enabled) const {
  BoxedWeight weight = TESSERA_TRY(query_->weight(searcher, scoring_enabled));
  if (!scoring_enabled) return weight;
  return std::make_unique<BoostWeight>(std::move(weight), boost_);
}

}  // namespace tessera::query
