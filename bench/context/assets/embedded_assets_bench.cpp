// get of the largest script, of the largest video and of a page document, in µs and MB/s,
// and the lookup alone in ns.
#include <benchmark/benchmark.h>

#include <string>

#include "context/assets/embedded_assets.h"

namespace trovia::context {
namespace {

// The key of the largest asset whose key ends with `suffix`.
std::string largest(std::string_view suffix) {
  const EmbeddedAssets& assets = EmbeddedAssets::built_in();
  std::string best;
  std::uint32_t best_size = 0;
  for (const AssetEntry& entry : assets.entries()) {
    const std::uint32_t size = assets.streams()[entry.stream].plain_size;
    if (entry.key.ends_with(suffix) && size >= best_size) {
      best = std::string(entry.key);
      best_size = size;
    }
  }
  return best;
}

void get_key(benchmark::State& state, const std::string& key) {
  const EmbeddedAssets& assets = EmbeddedAssets::built_in();
  const std::uint32_t size = assets.find(key)->plain_size;
  for (auto _ : state) benchmark::DoNotOptimize(assets.get(key));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
  state.SetLabel(key + " " + std::to_string(size / 1024) + " KB");
}

void BM_GetLargestScript(benchmark::State& state) { get_key(state, largest(".js")); }
BENCHMARK(BM_GetLargestScript)->Unit(benchmark::kMicrosecond);

void BM_GetLargestVideo(benchmark::State& state) {
  const std::string video = largest(".mp4");
  if (video.empty()) {
    state.SkipWithError("the site holds no video");
    return;
  }
  get_key(state, video);
}
BENCHMARK(BM_GetLargestVideo)->Unit(benchmark::kMicrosecond);

void BM_GetDocument(benchmark::State& state) { get_key(state, "/search.html"); }
BENCHMARK(BM_GetDocument)->Unit(benchmark::kMicrosecond);

void BM_Lookup(benchmark::State& state) {
  const EmbeddedAssets& assets = EmbeddedAssets::built_in();
  std::vector<std::string> keys;
  for (const AssetEntry& entry : assets.entries()) keys.emplace_back(entry.key);
  keys.emplace_back("/search");  // a miss
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(assets.find(keys[i]));
    i = i + 1 == keys.size() ? 0 : i + 1;
  }
}
BENCHMARK(BM_Lookup)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace trovia::context
