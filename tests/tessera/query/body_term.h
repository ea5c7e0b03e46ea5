// A term query on the body field of the shared test schema, for the query tests.
#pragma once

#include <memory>
#include <string_view>

#include "tessera/query/term_query.h"
#include "tessera/schema/term.h"
#include "tests/support/segment_fixture.h"

namespace tessera::testing {

inline query::BoxedQuery body_term(std::string_view word) {
  return std::make_unique<query::TermQuery>(schema::term_from_field_text(kBody, word),
                                            schema::IndexRecordOption::Freq);
}

}  // namespace tessera::testing
