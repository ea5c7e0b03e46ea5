// The query parser over the parser tests' schema, a field of each kind: any
// text parses to a query or to an error, and a parsed query's debug form can
// be rendered.
#include "fuzz/fuzz_input.h"
#include "tessera/query/query_parser.h"
#include "tessera/tokenizer/tokenizer_manager.h"
#include "tests/tessera/query/parser_schema.h"

namespace {

using namespace tessera;

const query::QueryParser& parser() {
  static const query::QueryParser parser = [] {
    query::QueryParser p(query::parser_schema(), {query::kName, query::kContent},
                         tokenizer::TokenizerManager::with_default_analyzers());
    p.set_field_boost(query::kName, 2.0f);
    return p;
  }();
  return parser;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tessera::fuzz::FuzzInput in(data, size);
  if (auto query = parser().parse(in.rest_text())) (void)(*query)->debug();
  return 0;
}
