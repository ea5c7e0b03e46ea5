// Glob matching speed: a typical exclusion glob, and a pattern that makes
// backtracking matchers take exponential time, on a 10 000-character path.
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

void BM_GlobCompile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(trovia::glob::Glob::compile("**/{build,dist,out}/**/*.[ch]pp"));
}
BENCHMARK(BM_GlobCompile)->Unit(benchmark::kMicrosecond);

}  // namespace
