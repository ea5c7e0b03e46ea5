// Parsing a normalised keyword, with a second try for text the query grammar
// refuses.
//
// The keyword reaches the grammar as typed (after normalisation), so "a AND b",
// "+must" or "name:x" keep their meaning. Text the grammar refuses with "Syntax
// Error" (an unbalanced quote or bracket, a lone "^") is parsed again with the
// grammar's special characters
//     " ( ) [ ] { } ^ : ` < > * + -
// turned into blanks and the words AND, OR and NOT lowercased. None of these
// characters is a letter or digit, so the engine's tokenizer would have dropped
// them anyway: the second try searches the same words, and a file named
// "report (final.docx" is found by typing its name.
//
// The first refusal of a keyword is logged at Warn (target trovia::idx_store::query);
// the same keyword refused again (paging, retyping) is not logged again.
#pragma once

#include <string>
#include <string_view>

#include "tessera/query/query_parser.h"

namespace trovia::idx_store::query {

inline constexpr std::string_view kQueryLogTarget = "trovia::idx_store::query";

std::string escape_query_syntax(std::string_view text);

// `parser`'s query of `text`, retried once escaped after a syntax error; the
// error is the one of the last try.
tessera::query::ParseResult<tessera::query::BoxedQuery> parse_keyword(const tessera::query::QueryParser& parser,
                                                                      std::string_view text);

}  // namespace trovia::idx_store::query
