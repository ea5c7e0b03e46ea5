// Glob matching speed: a typical exclusion glob, a pattern that makes
// backtracking matchers take exponential time, on a 10 000-character path, and an
// exclusion entry of 8 000 stars on a 111-byte path; compiling a usual pattern
// and the largest one that is not refused.
#include <benchmark/benchmark.h>

#include <string>

#include "src/glob/glob.h"

namespace {

void BM_GlobTypical(benchmark::State& state) {
  auto g = trovia::glob::Glob::compile("**/node_modules/**");
  std::string path = "C:/work/project/packages/app/node_modules/react/cjs/react.development.js";
  for (auto _ : state) benchmark::DoNotOptimize(g->matches(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_GlobTypical);

void BM_GlobPathological(benchmark::State& state) {
  auto g = trovia::glob::Glob::compile("a*a*a*a*a*a*b");
  std::string path(10000, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(g->matches(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_GlobPathological)->Unit(benchmark::kMicrosecond);

void BM_GlobManyStars(benchmark::State& state) {
  auto g = trovia::glob::Glob::compile("C:/" + std::string(8000, '*') + ".bak");
  std::string path = "C:/Users/someone/Documents/projects/trovia/src/glob/a-long-file-name-for-the-test.cpp.bak";
  for (auto _ : state) benchmark::DoNotOptimize(g->matches(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_GlobManyStars);

void BM_GlobCompileManyAlternatives(benchmark::State& state) {
  std::string pattern = "{";
  for (int i = 0; i < 2000; ++i) pattern += "*.tmp" + std::to_string(i) + ",";
  pattern += "x}";
  for (auto _ : state) benchmark::DoNotOptimize(trovia::glob::Glob::compile(pattern));
}
BENCHMARK(BM_GlobCompileManyAlternatives)->Unit(benchmark::kMillisecond);

void BM_GlobCompile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(trovia::glob::Glob::compile("**/{build,dist,out}/**/*.[ch]pp"));
}
BENCHMARK(BM_GlobCompile)->Unit(benchmark::kMicrosecond);

}  // namespace
