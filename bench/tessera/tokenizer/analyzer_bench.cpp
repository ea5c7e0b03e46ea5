// Throughput of the "default" analyser (simple tokenizer, long-token filter,
// lower-casing) on the kinds of text the program indexes, and the heap
// allocations it makes per token.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tessera/tokenizer/tokenizer_manager.h"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Every allocation of the process is counted. The replacement operators pair
// malloc with free, which g++ cannot see through once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tessera::tokenizer::TokenizerManager;

std::vector<std::string> ascii_names() {
  static const char* stems[] = {"Quarterly_Report", "IMG", "invoice", "README", "build-output", "Meeting Notes",
                                "project.plan", "DSC", "backup", "Holiday-Photos"};
  static const char* exts[] = {"docx", "jpg", "pdf", "md", "log", "txt", "xlsx", "png"};
  std::vector<std::string> out;
  for (int i = 0; i < 20000; ++i)
    out.push_back(std::string(stems[i % 10]) + "_" + std::to_string(20240000 + i * 37) + " v" + std::to_string(i % 7) +
                  "." + exts[i % 8]);
  return out;
}

std::vector<std::string> accented_latin() {
  static const char* words[] = {"\xC3\x89l\xC3\xA8ve", "caf\xC3\xA9", "na\xC3\xAFve", "\xC3\x85ngstr\xC3\xB6m",
                                "\xC3\x98resund", "fa\xC3\xA7" "ade", "D\xC3\xA9j\xC3\xA0", "Stra\xC3\x9F" "e",
                                "M\xC3\xBCller", "se\xC3\xB1or", "\xC5\xBB\xC3\xB3\xC5\x82w", "Gr\xC3\xBC\xC3\x9F" "e"};
  std::vector<std::string> out;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int w = 0; w < 6; ++w) {
      if (w) text += w % 3 ? " " : ", ";
      text += words[(i * 7 + w * 5) % 12];
    }
    out.push_back(std::move(text));
  }
  return out;
}

// Chinese text as the program hands it to the engine: segmented into words.
std::vector<std::string> cjk_words() {
  static const char* words[] = {"\xE4\xB8\xAD\xE6\x96\x87", "\xE6\x96\x87\xE4\xBB\xB6",
                                "\xE6\x90\x9C\xE7\xB4\xA2\xE5\xBC\x95\xE6\x93\x8E", "\xE6\x8A\xA5\xE5\x91\x8A",
                                "\xE4\xBC\x9A\xE8\xAE\xAE\xE7\xBA\xAA\xE8\xA6\x81", "\xE7\x85\xA7\xE7\x89\x87",
                                "\xE9\xA1\xB9\xE7\x9B\xAE", "\xE8\xAE\xA1\xE5\x88\x92"};
  std::vector<std::string> out;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int w = 0; w < 8; ++w) {
      if (w) text += ' ';
      text += words[(i * 3 + w * 5) % 8];
    }
    out.push_back(std::move(text));
  }
  return out;
}

void run(benchmark::State& state, const std::vector<std::string>& texts, bool reuse) {
  auto analyzer = *TokenizerManager::with_default_analyzers().get("default");
  std::uint64_t bytes = 0, tokens = 0, checksum = 0;
  // Warm-up: grow the buffers once.
  for (const auto& t : texts) analyzer.reuse_token_stream(t).process([](const auto&) {});
  const std::uint64_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    for (const auto& text : texts) {
      auto sink = [&](const tessera::tokenizer::Token& t) {
        ++tokens;
        checksum += t.text.size();
      };
      if (reuse) {
        analyzer.reuse_token_stream(text).process(sink);
      } else {
        analyzer.token_stream(text)->process(sink);
      }
      bytes += text.size();
    }
  }
  benchmark::DoNotOptimize(checksum);
  const std::uint64_t allocations = g_allocations.load() - allocations_before;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  state.counters["allocs/token"] = tokens ? static_cast<double>(allocations) / static_cast<double>(tokens) : 0.0;
}

void BM_DefaultAnalyzer_AsciiNames(benchmark::State& state) {
  static const auto texts = ascii_names();
  run(state, texts, state.range(0) != 0);
}
void BM_DefaultAnalyzer_AccentedLatin(benchmark::State& state) {
  static const auto texts = accented_latin();
  run(state, texts, state.range(0) != 0);
}
void BM_DefaultAnalyzer_CjkWords(benchmark::State& state) {
  static const auto texts = cjk_words();
  run(state, texts, state.range(0) != 0);
}

// Argument 1: the analyser's reused stream (the indexing path); 0: a new stream per text.
BENCHMARK(BM_DefaultAnalyzer_AsciiNames)->Arg(1)->Arg(0);
BENCHMARK(BM_DefaultAnalyzer_AccentedLatin)->Arg(1)->Arg(0);
BENCHMARK(BM_DefaultAnalyzer_CjkWords)->Arg(1)->Arg(0);

}  // namespace
