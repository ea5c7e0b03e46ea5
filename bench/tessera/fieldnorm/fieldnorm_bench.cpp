// Length-to-id coding as the field-norms writer runs it, and recording one
// field's lengths for a million documents.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tessera/fieldnorm/code.h"
#include "tessera/fieldnorm/writer.h"

namespace tessera::fieldnorm {
namespace {

std::vector<std::uint32_t> random_lengths(std::size_t n) {
  std::mt19937 rng(7);
  std::vector<std::uint32_t> lengths(n);
  // Mostly short fields, some long ones: the branch-free search must not care.
  for (auto& l : lengths) l = rng() % 8 == 0 ? rng() : rng() % 2000;
  return lengths;
}

void BM_FieldnormToId(benchmark::State& state) {
  const auto lengths = random_lengths(4096);
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (std::uint32_t l : lengths) sum += fieldnorm_to_id(l);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lengths.size()));
}

void BM_RecordMillionDocs(benchmark::State& state) {
  schema::SchemaBuilder b;
  schema::TextOptions text;
  text.indexing = schema::TextFieldIndexing{};
  b.append_field(schema::FieldEntry::new_unchecked("body", schema::FieldType::text(text)));
  const schema::Schema schema = std::move(b).finish();
  const auto lengths = random_lengths(1'000'000);
  for (auto _ : state) {
    FieldNormsWriter writer(schema);
    for (std::uint32_t d = 0; d < lengths.size(); ++d) writer.record(d, schema::Field(0), lengths[d]);
    benchmark::DoNotOptimize(writer.mem_usage(static_cast<std::uint32_t>(lengths.size())));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lengths.size()));
}

BENCHMARK(BM_FieldnormToId);
BENCHMARK(BM_RecordMillionDocs)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessera::fieldnorm
