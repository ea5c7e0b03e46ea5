// What a query matches over a test searcher, for the query tests: every hit's
// address in address order, and the stored text of one field of each hit.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessera/collector/top_score_collector.h"
#include "tessera/query/query.h"
#include "tessera/reader/searcher.h"

namespace tessera::testing {

inline std::vector<collector::ScoredAddress> hits_of(const reader::Searcher& searcher, const query::Query& query) {
  auto hits = searcher.search(query, collector::TopScoreCollector::with_limit(1000));
  EXPECT_TRUE(hits.has_value()) << (hits ? "" : hits.error().debug());
  if (!hits) return {};
  std::sort(hits->begin(), hits->end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  return std::move(*hits);
}

// The first stored text of `field` of every hit, in address order.
inline std::vector<std::string> matched_texts(const reader::Searcher& searcher, const query::Query& query,
                                              schema::Field field) {
  std::vector<std::string> texts;
  for (const auto& hit : hits_of(searcher, query)) {
    auto doc = searcher.doc(hit.address);
    EXPECT_TRUE(doc.has_value());
    const schema::Value* value = doc ? doc->get_first(field) : nullptr;
    texts.push_back(value && value->as_str() ? *value->as_str() : std::string("?"));
  }
  return texts;
}

}  // namespace tessera::testing
