// Segment writer: documents per second into one writer (add and finalize) for
// the program's file documents and for text documents of 10 KB, and the bytes
// of writer memory per indexed token just before finalizing.
//
// BM_SegmentWriterPeakMemory fills one writer with text of distinct words, as
// an indexing worker does (until its counted memory reaches the budget less the
// flush margin), finalizes it, and reports the writer's peak resident memory
// from its creation to the end of finalize against its budget (blocks the
// writer hands to the page pool stay resident, and count).
//
// BM_SegmentWriterFinalize times finalize alone (terms sorted, postings,
// positions and the term dictionary written) over text whose words follow a
// Zipf law, as real text does: a few long lists and many terms seen once.
// BM_SegmentWriterFinalizeNames does the same over the file index's name
// documents of the first N entries under /usr: every path is a term of its
// own, so the commit of such a segment is mostly sorting terms and building
// the term dictionary's transducer. BM_SegmentWriterAddNames times the
// add_document calls that fill such a writer.
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/local_files.h"
#include "bench/tessera/indexer/bench_docs.h"
#include "tessera/core/page_pool.h"
#include "tessera/indexer/index_writer.h"

namespace {

using namespace tessera;
using namespace tessera::indexer::bench;

// `bytes`: the text bytes of the documents, 0 when not counted.
void run(benchmark::State& state, const std::vector<schema::Document>& docs, std::uint64_t tokens, std::size_t bytes) {
  std::size_t mem = 0;
  for (auto _ : state) {
    BenchIndex index;
    mem = write_bench_segment(index.index, docs).second;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * docs.size()));
  if (bytes > 0) state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes_per_token"] = static_cast<double>(mem) / static_cast<double>(tokens);
  state.counters["docs"] = static_cast<double>(docs.size());
}

void BM_SegmentWriterFileDocuments(benchmark::State& state) {
  std::mt19937 rng(1);
  std::uint64_t tokens = 0;
  std::vector<schema::Document> docs;
  for (std::int64_t i = 0; i < state.range(0); ++i) docs.push_back(file_document(rng, tokens));
  run(state, docs, tokens, 0);
}
BENCHMARK(BM_SegmentWriterFileDocuments)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SegmentWriterTextDocuments10KB(benchmark::State& state) {
  std::mt19937 rng(2);
  std::uint64_t tokens = 0;
  std::vector<schema::Document> docs;
  for (std::int64_t i = 0; i < state.range(0); ++i) docs.push_back(text_document(rng, 10'240, tokens));
  run(state, docs, tokens, docs.size() * 10'240);
}
BENCHMARK(BM_SegmentWriterTextDocuments10KB)->Arg(1'000)->Unit(benchmark::kMillisecond);

// `count` documents of about `bytes` bytes each, of words drawn by a Zipf law
// (exponent 1) over a vocabulary of `vocabulary` words.
std::vector<schema::Document> zipf_documents(std::size_t count, std::size_t bytes, std::size_t vocabulary,
                                             std::uint64_t& tokens) {
  std::mt19937 rng(3);
  std::vector<std::string> words;
  words.reserve(vocabulary);
  for (std::size_t i = 0; i < vocabulary; ++i) {
    std::string w;
    for (std::size_t n = i; ; n /= 26) {
      w += static_cast<char>('a' + n % 26);
      if (n < 26) break;
    }
    w += static_cast<char>('a' + rng() % 26);
    words.push_back(std::move(w));
  }
  std::vector<double> weights(vocabulary);
  for (std::size_t i = 0; i < vocabulary; ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  std::vector<schema::Document> docs;
  for (std::size_t d = 0; d < count; ++d) {
    std::string text;
    text.reserve(bytes + 16);
    while (text.size() < bytes) {
      text += words[pick(rng)];
      text += ' ';
      ++tokens;
    }
    schema::Document doc;
    doc.add_text(schema::Field(4), std::move(text));
    docs.push_back(std::move(doc));
  }
  return docs;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::size_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return static_cast<std::size_t>(std::stoull(line.substr(field.size() + 1))) * 1024;
  }
  return 0;
}

// Starts the process's peak resident size over from its present size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A document of about 4 KB of random words of 5 to 12 letters: nearly every
// word is new, which is what makes the term tables the bulk of the memory.
schema::Document distinct_words_document(std::mt19937_64& rng) {
  std::string text;
  text.reserve(4'200);
  while (text.size() < 4'096) {
    const std::uint64_t r = rng();
    const int len = 5 + static_cast<int>(r % 8);
    for (int c = 0; c < len; ++c) text += static_cast<char>('a' + (r >> (8 + 5 * c)) % 26);
    text += ' ';
  }
  schema::Document doc;
  doc.add_text(schema::Field(4), std::move(text));
  return doc;
}

void BM_SegmentWriterPeakMemory(benchmark::State& state) {
  const std::size_t budget = static_cast<std::size_t>(state.range(0)) << 20;
  double peak = 0;
  double counted = 0;
  std::uint32_t docs = 0;
  for (auto _ : state) {
    BenchIndex index;
    std::mt19937_64 rng(11);
    // Blocks an earlier run left in the page pool are resident and would be
    // reused here, hiding the writer's own memory: the peak is counted from an
    // empty pool (what the writer hands back to it during the run counts).
    core::page_pool::trim();
    const std::size_t before = status_bytes("VmRSS");
    reset_peak_rss();
    auto segment = index::create_segment(index.index);
    if (!segment) std::abort();
    auto writer = indexer::SegmentWriter::for_segment(budget, *segment, index.index.schema());
    if (!writer) std::abort();
    std::uint64_t opstamp = 0;
    while (writer->mem_usage() < budget - indexer::kFlushMargin) {
      if (!writer->add_document(indexer::AddOperation{opstamp++, distinct_words_document(rng)})) std::abort();
    }
    counted = static_cast<double>(writer->mem_usage());
    docs = writer->max_doc();
    if (!std::move(*writer).finalize()) std::abort();
    peak = static_cast<double>(status_bytes("VmHWM") - before);
    segment->with_max_doc(docs).meta().untrack_temp_docstore();
  }
  state.counters["budget_MB"] = static_cast<double>(budget) / 1e6;
  state.counters["counted_MB"] = counted / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["peak_per_budget"] = peak / static_cast<double>(budget);
  state.counters["docs"] = docs;
}
BENCHMARK(BM_SegmentWriterPeakMemory)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

// The two halves of a segment's making, each timed alone.
enum class SegmentHalf { AddDocuments, Finalize };

// Adds `docs` to a fresh writer and finalizes it, timing only `timed`.
void run_segment_half(benchmark::State& state, const std::vector<schema::Document>& docs, SegmentHalf timed) {
  const bool adds = timed == SegmentHalf::AddDocuments;
  for (auto _ : state) {
    state.PauseTiming();
    BenchIndex index;
    auto segment = index::create_segment(index.index);
    if (!segment) std::abort();
    auto writer = indexer::SegmentWriter::for_segment(256'000'000, *segment, index.index.schema());
    if (!writer) std::abort();
    if (adds) state.ResumeTiming();
    for (std::size_t i = 0; i < docs.size(); ++i) {
      if (!writer->add_document(indexer::AddOperation{i, docs[i]})) std::abort();
    }
    if (adds) {
      state.PauseTiming();
    } else {
      state.ResumeTiming();
    }
    if (!std::move(*writer).finalize()) std::abort();
    if (!adds) state.PauseTiming();
    segment->with_max_doc(static_cast<std::uint32_t>(docs.size())).meta().untrack_temp_docstore();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * docs.size()));
  state.counters["docs"] = static_cast<double>(docs.size());
}

void BM_SegmentWriterFinalize(benchmark::State& state) {
  std::uint64_t tokens = 0;
  const std::vector<schema::Document> docs = zipf_documents(static_cast<std::size_t>(state.range(0)), 4'096, 400'000, tokens);
  run_segment_half(state, docs, SegmentHalf::Finalize);
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_SegmentWriterFinalize)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The file index's name documents of the first `count` entries under /usr.
std::vector<schema::Document> usr_name_documents(std::size_t count) {
  std::vector<std::filesystem::directory_entry> walked;
  trovia_bench::walk("/usr", walked, count);
  std::vector<schema::Document> docs;
  for (const auto& e : walked) {
    std::error_code ec;
    const std::string path = e.path().string();
    const bool is_dir = e.is_directory(ec) && !e.is_symlink(ec);
    const std::string ext = !is_dir && e.path().has_extension() ? e.path().extension().string().substr(1) : "";
    schema::Document doc;
    doc.add_text(schema::Field(0), e.path().filename().string());
    doc.add_bytes(schema::Field(1), std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
    doc.add_bytes(schema::Field(2), std::span(reinterpret_cast<const std::uint8_t*>(is_dir ? "1" : "0"), 1));
    doc.add_text(schema::Field(3), ext);
    doc.add_text(schema::Field(4), std::string());
    doc.add_text(schema::Field(5), std::string());
    docs.push_back(std::move(doc));
  }
  return docs;
}

void BM_SegmentWriterFinalizeNames(benchmark::State& state) {
  run_segment_half(state, usr_name_documents(static_cast<std::size_t>(state.range(0))), SegmentHalf::Finalize);
}
BENCHMARK(BM_SegmentWriterFinalizeNames)->Arg(200'000)->Unit(benchmark::kMillisecond);

// The other half of the names' segment: add_document alone, for every name
// document into a fresh writer (the writer made and finalized untimed).
void BM_SegmentWriterAddNames(benchmark::State& state) {
  run_segment_half(state, usr_name_documents(static_cast<std::size_t>(state.range(0))), SegmentHalf::AddDocuments);
}
BENCHMARK(BM_SegmentWriterAddNames)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

