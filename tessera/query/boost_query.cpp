/*
 * Carries a constant factor down to another query's scorers instead of wrapping them: BoostWeight
 * multiplies its factor into the boost it receives and passes the product on. Nested boosts
 * therefore multiply, 2 around 3 reaching the innermost weight as 6. explain() and debug_to()
 * print the factor through format_boost().
 */
#include "tessera/query/boost_query.h"

#include <charconv>
#include <string>

namespace tessera::query {

std::string format_boost(Score boost) {
  // The shortest digits come from the scientific form ("-1.5e+20"); the
  // decimal point is then moved by the exponent.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, boost, std::chars_format::scientific);
  const std::string text(buffer, result.ptr);
  const std::size_t e = text.find('e');
  if (e == std::string::npos) return text;  // inf, nan
  std::string sign;
  std::string mantissa = text.substr(0, e);
  // The sign is set aside so that the digits can be counted and cut by position alone.
  if (mantissa.front() == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  const int exponent = std::stoi(text.substr(e + 1));
  // digits d0 d1 d2 ... stand for d0.d1d2... x 10^exponent.
  const int point = exponent + 1;
  // The point falls before, after or inside the digits. 0.05 has digits "5" and point -1, giving
  // "0." + "0" + "5"; 1500 has "15" and point 4, giving "15" + "00"; 12.5 has "125" and point 2,
  // giving "12" + "." + "5".
  std::string plain;
  if (point <= 0) {
    plain = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    plain = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    plain = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + plain;
}

Result<BoxedScorer> BoostWeight::scorer(const reader::SegmentReader& reader, Score boost) const {
  return weight_->scorer(reader, boost * boost_);
}

Result<Explanation> BoostWeight::explain(const reader::SegmentReader& reader, DocId doc) const {
  // Passing 1.0 leaves boost_ as the only factor this level adds to the explained value.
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
