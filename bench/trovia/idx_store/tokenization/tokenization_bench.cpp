// Text normalisation speed: loading the segmenter's dictionary from its text, as every
// start once did, beside setting up the index's segmenter over the table built into the
// program, as a start does now (time and resident memory of each), segmenting Chinese text, converting it to Simplified and to
// Traditional script, normalising it on the index side (each MB/s), normalising
// Latin text on the index side by its shortcut and by the full path (MB/s each),
// normalising file names on the index side (names per second, for ASCII, mixed
// and Chinese names) and keywords on the query side (µs per keyword).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "src/idx_store/tokenization/script_conversion.h"
#include "src/idx_store/tokenization/segmenter.h"
#include "src/idx_store/tokenization/tokenization.h"

namespace {

using namespace trovia::idx_store::tokenization;

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const Segmenter& index_segmenter() {
  static const std::unique_ptr<Segmenter> segmenter = [] {
    auto created = create_index_segmenter();
    return created ? std::move(*created) : std::make_unique<Segmenter>();
  }();
  return *segmenter;
}

// The segmenter tests' Chinese file names and sentences.
const std::vector<std::string>& chinese_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    std::ifstream in(std::string(TROVIA_SOURCE_DIR) + "/tests/trovia/idx_store/tokenization/segmenter_texts.txt");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }();
  return texts;
}

void BM_LoadDictionary(benchmark::State& state) {
  double grown = 0;
  for (auto _ : state) {
    const double before = resident_mib();
    auto table = WordTable::load(std::string(Segmenter::built_in_dictionary_path()));
    if (!table) {
      state.SkipWithError(table.error().message().c_str());
      return;
    }
    grown = std::max(grown, resident_mib() - before);
    state.counters["words"] = static_cast<double>(table->size());
    benchmark::DoNotOptimize(table);
  }
  state.counters["resident_growth_MiB"] = grown;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_LoadDictionary)->Unit(benchmark::kMillisecond)->Iterations(5);

// The index's segmenter as a start sets it up: the built-in table and the word the index
// adds to it, then the first cut.
void BM_SetUpIndexSegmenter(benchmark::State& state) {
  double grown = 0;
  for (auto _ : state) {
    const double before = resident_mib();
    auto created = create_index_segmenter();
    if (!created) {
      state.SkipWithError(created.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize((*created)->cut("文件管理"));
    grown = std::max(grown, resident_mib() - before);
    state.counters["words"] = static_cast<double>((*created)->words().size());
  }
  state.counters["resident_growth_MiB"] = grown;
}
BENCHMARK(BM_SetUpIndexSegmenter)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SegmentChinese(benchmark::State& state) {
  const Segmenter& segmenter = index_segmenter();
  std::string text;
  for (const std::string& line : chinese_texts()) text += line;
  for (auto _ : state) benchmark::DoNotOptimize(segmenter.cut(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SegmentChinese);

// The Chinese texts as one text of lines, a few times over (about 60 kB).
const std::string& chinese_text() {
  static const std::string text = [] {
    std::string out;
    for (int copy = 0; copy < 4; ++copy)
      for (const std::string& line : chinese_texts()) out += line + "\n";
    return out;
  }();
  return text;
}

void BM_NormalizeIndexChineseText(benchmark::State& state) {
  const Segmenter& segmenter = index_segmenter();
  const std::string& text = chinese_text();
  for (auto _ : state) benchmark::DoNotOptimize(normalize_index_text(segmenter, text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NormalizeIndexChineseText);

// Latin text with a few accents, dashes and symbols, as a licence or a README
// has (about 60 kB): no Chinese character, so the index side takes its shortcut.
const std::string& latin_text() {
  static const std::string text = [] {
    const std::string paragraph =
        "Copyright © 2004–2021 Jürgen Müller <jm@example.org> and François Lefèvre.\n"
        "Permission is hereby granted, free of charge, to any person obtaining a copy of this software "
        "and associated documentation files (the “Software”), to deal in the Software without restriction, "
        "including without limitation the rights to use, copy, modify, merge, publish, distribute, "
        "sublicense, and/or sell copies of the Software; see README.md, C++17 and AT&T notes, v2.3.1-beta_4.\n";
    std::string out;
    while (out.size() < 60'000) out += paragraph;
    return out;
  }();
  return text;
}

void normalize_latin(benchmark::State& state, std::string (*normalize)(const Segmenter&, std::string)) {
  const Segmenter& segmenter = index_segmenter();
  const std::string& text = latin_text();
  for (auto _ : state) benchmark::DoNotOptimize(normalize(segmenter, text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The shortcut, and the whole non-ASCII branch (conversion, route, pinyin) that
// it replaces with the same output.
void BM_NormalizeIndexLatinText(benchmark::State& state) { normalize_latin(state, normalize_index_text); }
BENCHMARK(BM_NormalizeIndexLatinText);
void BM_NormalizeIndexLatinTextFully(benchmark::State& state) { normalize_latin(state, normalize_index_text_fully); }
BENCHMARK(BM_NormalizeIndexLatinTextFully);

void BM_ToSimplified(benchmark::State& state) {
  const std::string traditional = to_traditional(chinese_text());
  for (auto _ : state) benchmark::DoNotOptimize(to_simplified(traditional));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * traditional.size()));
}
BENCHMARK(BM_ToSimplified);

void BM_ToTraditional(benchmark::State& state) {
  const std::string& text = chinese_text();
  for (auto _ : state) benchmark::DoNotOptimize(to_traditional(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ToTraditional);

void normalize_names(benchmark::State& state, const std::vector<std::string>& names) {
  const Segmenter& segmenter = index_segmenter();
  for (auto _ : state)
    for (const std::string& name : names) benchmark::DoNotOptimize(normalize_index_text(segmenter, name));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}

void BM_NormalizeIndexAsciiNames(benchmark::State& state) {
  static const std::vector<std::string> names = {
      "ReadMe2024Notes.txt", "MyReport_final-copy.docx", "IMG_20230512_183045.jpg", "setup-x64-v2.3.1.exe",
      "CMakeLists.txt",      "quarterly report Q3.xlsx", "node_modules",            "PDFReaderSettings.json"};
  normalize_names(state, names);
}
BENCHMARK(BM_NormalizeIndexAsciiNames);

void BM_NormalizeIndexMixedNames(benchmark::State& state) {
  static const std::vector<std::string> names = {
      "新建 Microsoft Word 文档.docx", "Windows10系统激活方法.txt", "简历-张三-前端工程师.pdf",
      "会议纪要_2023-05-12.txt",      "iPhone15使用技巧.md",       "Python编程从入门到实践.pdf"};
  normalize_names(state, names);
}
BENCHMARK(BM_NormalizeIndexMixedNames);

void BM_NormalizeIndexChineseNames(benchmark::State& state) {
  normalize_names(state, chinese_texts());
}
BENCHMARK(BM_NormalizeIndexChineseNames);

void BM_NormalizeQueryKeyword(benchmark::State& state) {
  const Segmenter& segmenter = index_segmenter();
  static const std::vector<std::string> keywords = {"文件管理", "readMe", "檔案", "项目计划 docx", "C:\\Users\\report",
                                                    "毕业论文最终版"};
  for (auto _ : state)
    for (const std::string& keyword : keywords) benchmark::DoNotOptimize(normalize_query_text(segmenter, keyword));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keywords.size()));
  state.counters["time_per_keyword"] = benchmark::Counter(static_cast<double>(state.iterations() * keywords.size()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                        benchmark::Counter::kIs1000);
}
BENCHMARK(BM_NormalizeQueryKeyword)->Unit(benchmark::kMicrosecond);

}  // namespace
