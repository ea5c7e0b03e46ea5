// Throughput of the "default" analyser (simple tokenizer, long-token filter,
// lower-casing) on the kinds of text the program indexes, and the heap
// allocations it makes per token.
//
// Each iteration runs the analyser over the whole corpus (the figure) and then
// the reference chain, which asks ICU about every character (the baseline), and
// reports the median MB/s of each and their ratio, so that the noise of a shared
// machine falls on both alike. Targets: 300 MB/s on ASCII names, 150 MB/s on
// Chinese words, through the reused stream (the indexing path).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tessera/tokenizer/tokenizer_manager.h"
#include "tests/tessera/tokenizer/reference_analyzer.h"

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

// File names shorter than sixteen bytes, as most are.
std::vector<std::string> short_names() {
  static const char* stems[] = {"IMG", "DSC", "notes", "README", "a", "Makefile", "index", "todo", "x", "report"};
  static const char* exts[] = {"jpg", "md", "txt", "c", "h", "PNG", "pdf", ""};
  std::mt19937_64 rng(0x5A0E5);
  std::vector<std::string> out;
  for (int i = 0; i < 20000; ++i) {
    std::string name = stems[rng() % std::size(stems)];
    if (rng() % 2) name.append("_").append(std::to_string(rng() % 10000));
    if (const char* ext = exts[rng() % std::size(exts)]; *ext) name.append(".").append(ext);
    out.push_back(std::move(name));
  }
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

// Documents of English prose as text files hold it: sentences of words of every
// length in no order a branch predictor could learn, capitals, digits, punctuation,
// line breaks with indentation, and now and then a word beyond ASCII.
std::vector<std::string> prose() {
  static const char* words[] = {
      "a", "I", "of", "to", "in", "is", "it", "be", "as", "on", "the", "and", "for", "you", "not", "are", "use",
      "file", "with", "this", "that", "from", "will", "root", "user", "have", "should", "option", "remove",
      "package", "version", "default", "support", "changes", "install", "directory", "configuration", "Debian",
      "deprecated", "available", "information", "LDAP", "GNU", "Linux", "README", "systemd", "libraries",
      "documentation", "caf\xC3\xA9", "na\xC3\xAFve", "M\xC3\xBCller", "x86_64", "v2", "2023", "1025623"};
  static const char* breaks[] = {" ", " ", " ", " ", " ", " ", ", ", ". ", ".\n  ", "\n", " (", ") ", ": ", " - ",
                                 "; ", " \"", "\" ", "/"};
  std::mt19937_64 rng(0x9E05E);
  std::vector<std::string> out;
  for (int d = 0; d < 2000; ++d) {
    std::string text;
    while (text.size() < 4000) {
      text += words[rng() % std::size(words)];
      text += breaks[rng() % std::size(breaks)];
    }
    out.push_back(std::move(text));
  }
  return out;
}

// Thread CPU time: on a loaded machine the wall clock also counts the time the
// thread waited for a core.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double>& v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void run(benchmark::State& state, const std::vector<std::string>& texts, bool reuse) {
  using tessera::tokenizer::Token;
  auto analyzer = *TokenizerManager::with_default_analyzers().get("default");
  std::uint64_t bytes = 0, tokens = 0, checksum = 0, reference_checksum = 0;
  // Warm-up: grow the buffers once.
  for (const auto& t : texts) analyzer.reuse_token_stream(t).process([](const auto&) {});
  Token reference_token = Token::fresh();
  std::uint64_t allocations = 0;
  std::vector<double> figure_mbps, baseline_mbps;
  for (auto _ : state) {
    std::uint64_t round_bytes = 0;
    const std::uint64_t allocations_before = g_allocations.load();
    const double start = cpu_seconds();
    for (const auto& text : texts) {
      auto sink = [&](const Token& t) {
        ++tokens;
        checksum += t.text.size();
      };
      if (reuse) {
        analyzer.reuse_token_stream(text).process(sink);
      } else {
        analyzer.token_stream(text)->process(sink);
      }
      round_bytes += text.size();
    }
    const double middle = cpu_seconds();
    allocations += g_allocations.load() - allocations_before;
    for (const auto& text : texts)
      tessera::tokenizer::testing::reference_tokens(tessera::tokenizer::testing::kDefaultChain, text,
                                                    reference_token,
                                                    [&](const Token& t) { reference_checksum += t.text.size(); });
    const double end = cpu_seconds();
    bytes += round_bytes;
    figure_mbps.push_back(static_cast<double>(round_bytes) / 1e6 / std::max(middle - start, 1e-9));
    baseline_mbps.push_back(static_cast<double>(round_bytes) / 1e6 / std::max(end - middle, 1e-9));
  }
  if (checksum != reference_checksum) state.SkipWithError("the analyser and the reference disagree");
  const double figure = median(figure_mbps), baseline = median(baseline_mbps);
  state.counters["MB/s"] = figure;
  state.counters["baseline_MB/s"] = baseline;
  state.counters["ratio"] = figure / baseline;
  // Tokens per second of the figure alone.
  const double tokens_per_byte =
      static_cast<double>(tokens) / static_cast<double>(std::max<std::uint64_t>(bytes, 1));
  state.counters["Mtokens/s"] = figure * tokens_per_byte;
  state.counters["allocs/token"] = tokens ? static_cast<double>(allocations) / static_cast<double>(tokens) : 0.0;
}

void BM_DefaultAnalyzer_AsciiNames(benchmark::State& state) {
  static const auto texts = ascii_names();
  run(state, texts, state.range(0) != 0);
}
void BM_DefaultAnalyzer_ShortNames(benchmark::State& state) {
  static const auto texts = short_names();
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

void BM_DefaultAnalyzer_Prose(benchmark::State& state) {
  static const auto texts = prose();
  run(state, texts, state.range(0) != 0);
}

// Argument 1: the analyser's reused stream (the indexing path); 0: a new stream per text.
BENCHMARK(BM_DefaultAnalyzer_AsciiNames)->Arg(1)->Arg(0);
BENCHMARK(BM_DefaultAnalyzer_ShortNames)->Arg(1)->Arg(0);
BENCHMARK(BM_DefaultAnalyzer_AccentedLatin)->Arg(1)->Arg(0);
BENCHMARK(BM_DefaultAnalyzer_CjkWords)->Arg(1)->Arg(0);
BENCHMARK(BM_DefaultAnalyzer_Prose)->Arg(1)->Arg(0);

}  // namespace
