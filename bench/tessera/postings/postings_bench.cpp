// Postings writing, full scans, seeks and positions over in-memory segments.
//
// BM_FullScan (document by document), BM_FullScanBlocks (block by block) and
// BM_RawBlockUnpack report ns per document over the same 1 M-document list:
// the readers' overhead over bare block decoding is their ratio.
//
// The BM_Paired benchmarks run a figure and its baseline alternately in every
// iteration and report the median of each (ns per unit) and their ratio, so
// that the noise of a shared machine falls on both alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "tessera/bitpacker/block_codec.h"
#include "tessera/directory/composite_file.h"
#include "tessera/postings/inverted_index_reader.h"
#include "tessera/postings/postings_serializer.h"
#include "tessera/schema/field_entry.h"
#include "tessera/schema/schema.h"
#include "tessera/termdict/term_dictionary.h"
#include "tests/tessera/postings/postings_memory.h"

namespace {

using namespace tessera;
using schema::IndexRecordOption;

using postings::testing::SinkWriter;
using postings::testing::text_schema;

struct Doc {
  std::uint32_t doc, tf;
};

std::vector<Doc> make_docs(std::uint32_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Doc> docs;
  docs.reserve(n);
  std::uint32_t d = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    d += 1 + rng() % 4;
    docs.push_back({d, 1 + static_cast<std::uint32_t>(rng() % 3)});
  }
  return docs;
}

const std::vector<std::uint32_t> kDeltas = [] {
  std::vector<std::uint32_t> v(16);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 1 + static_cast<std::uint32_t>(i % 7);
  return v;
}();

struct Files {
  std::vector<std::uint8_t> term, idx, pos;
};

// Writes `num_terms` terms over the same documents.
Files write_terms(IndexRecordOption option, const std::vector<Doc>& docs, std::size_t num_terms) {
  Files files;
  auto serializer = postings::open_inverted_index_serializer(
      std::make_unique<SinkWriter>(files.term), std::make_unique<SinkWriter>(files.idx),
      std::make_unique<SinkWriter>(files.pos), text_schema(option));
  const std::uint32_t max_doc = docs.back().doc + 1;
  auto field = serializer->open_field_postings_serializer(schema::Field(0), std::uint64_t{max_doc} * 3,
                                                          fieldnorm::FieldNormReader::constant(max_doc, 3));
  char key[16];
  for (std::size_t t = 0; t < num_terms; ++t) {
    const int len = std::snprintf(key, sizeof key, "t%09zu", t);
    (void)field->new_term(std::span(reinterpret_cast<const std::uint8_t*>(key), static_cast<std::size_t>(len)),
                          static_cast<std::uint32_t>(docs.size()));
    for (const Doc& d : docs) field->write_doc(d.doc, d.tf, std::span(kDeltas).first(d.tf));
    (void)field->close_term();
  }
  (void)std::move(*field).close();
  (void)std::move(*serializer).close();
  return files;
}

struct OpenField {
  postings::InvertedIndexReader reader;
  termdict::TermInfo info;
};

OpenField open_field(const Files& files, IndexRecordOption option) {
  auto sub = [](const std::vector<std::uint8_t>& file) {
    return *directory::CompositeFile::open(directory::FileSlice(file))->open_sub_file(0);
  };
  auto dict = std::make_shared<const termdict::TermDictionary>(*termdict::TermDictionary::open(sub(files.term)));
  auto reader = *postings::InvertedIndexReader::open(dict, sub(files.idx), sub(files.pos), option);
  const char* key = "t000000000";
  auto info = **reader.get_term_info(std::span(reinterpret_cast<const std::uint8_t*>(key), 10));
  return {std::move(reader), info};
}

void BM_PostingsWrite(benchmark::State& state) {
  const auto df = static_cast<std::uint32_t>(state.range(0));
  const auto option = static_cast<IndexRecordOption>(state.range(1));
  const auto docs = make_docs(df, 1);
  const std::size_t num_terms = std::max<std::size_t>(1, std::min<std::size_t>(100'000, 1'000'000 / df));
  for (auto _ : state) benchmark::DoNotOptimize(write_terms(option, docs, num_terms));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * num_terms * df));
  state.SetLabel("items = docs");
}
BENCHMARK(BM_PostingsWrite)
    ->ArgsProduct({{1, 100, 10'000, 1'000'000}, {0, 1, 2}})
    ->ArgNames({"df", "option"})
    ->Unit(benchmark::kMillisecond);

constexpr std::uint32_t kScanDocs = 1'000'000;

const Files& scan_files() {
  static const Files files = write_terms(IndexRecordOption::Position, make_docs(kScanDocs, 2), 1);
  return files;
}

void BM_FullScan(benchmark::State& state) {
  const auto requested = static_cast<IndexRecordOption>(state.range(0));
  const OpenField f = open_field(scan_files(), IndexRecordOption::Position);
  for (auto _ : state) {
    auto p = *f.reader.read_postings(f.info, requested);
    std::uint64_t sum = 0;
    for (postings::DocId d = p.doc(); d != postings::TERMINATED; d = p.advance()) sum += d + p.term_freq();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_doc"] = benchmark::Counter(static_cast<double>(state.iterations()) * kScanDocs,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FullScan)->ArgName("requested")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same scan a block at a time, as the merger and automaton weights read.
void BM_FullScanBlocks(benchmark::State& state) {
  const auto requested = static_cast<IndexRecordOption>(state.range(0));
  const OpenField f = open_field(scan_files(), IndexRecordOption::Position);
  for (auto _ : state) {
    auto block = *f.reader.read_block_postings(f.info, requested);
    std::uint64_t sum = 0;
    while (block.block_len() > 0) {
      for (const postings::DocId d : block.docs()) sum += d;
      if (requested != IndexRecordOption::Basic) {
        for (const std::uint32_t tf : block.freqs()) sum += tf;
      }
      block.advance();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_doc"] = benchmark::Counter(static_cast<double>(state.iterations()) * kScanDocs,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FullScanBlocks)->ArgName("requested")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The scan list's blocks encoded with the block codec alone, and their
// decoding with every value read: the floor of any cursor over them.
struct RawBlocks {
  std::vector<std::vector<std::uint8_t>> doc_blocks, tf_blocks;
  std::vector<std::uint8_t> doc_bits, tf_bits;
  std::vector<std::uint32_t> initials;

  RawBlocks() {
    const auto docs = make_docs(kScanDocs, 2);
    bitpacker::BlockEncoder encoder;
    std::array<std::uint32_t, 128> d{}, t{};
    std::uint32_t last = 0;
    for (std::size_t b = 0; b + 128 <= docs.size(); b += 128) {
      for (std::size_t i = 0; i < 128; ++i) {
        d[i] = docs[b + i].doc;
        t[i] = docs[b + i].tf;
      }
      auto pd = encoder.compress_block_sorted(d, last);
      doc_blocks.emplace_back(pd.bytes.begin(), pd.bytes.end());
      doc_bits.push_back(pd.num_bits);
      initials.push_back(last);
      auto pt = encoder.compress_block_unsorted(t);
      tf_blocks.emplace_back(pt.bytes.begin(), pt.bytes.end());
      tf_bits.push_back(pt.num_bits);
      last = d[127];
    }
  }
  std::size_t num_docs() const { return doc_blocks.size() * 128; }
  std::uint64_t unpack_all(bool with_freqs) const {
    const bitpacker::BlockBitPacker packer;
    alignas(16) std::array<std::uint32_t, 128> out{}, tfs{};
    std::uint64_t sum = 0;
    for (std::size_t b = 0; b < doc_blocks.size(); ++b) {
      packer.block_decompress_sorted(initials[b], doc_blocks[b], out, doc_bits[b]);
      if (with_freqs) packer.block_decompress(tf_blocks[b], tfs, tf_bits[b]);
      for (std::size_t i = 0; i < 128; ++i) sum += out[i] + tfs[i];
    }
    return sum;
  }
};

const RawBlocks& raw_blocks() {
  static const RawBlocks blocks;
  return blocks;
}

// The same blocks decoded with the block codec alone (docs, then tfs).
void BM_RawBlockUnpack(benchmark::State& state) {
  const bool with_freqs = state.range(0) != 0;
  const RawBlocks& raw = raw_blocks();
  for (auto _ : state) benchmark::DoNotOptimize(raw.unpack_all(with_freqs));
  state.counters["ns_per_doc"] = benchmark::Counter(static_cast<double>(state.iterations()) * raw.num_docs(),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RawBlockUnpack)->ArgName("freqs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Seek(benchmark::State& state) {
  const auto gap = static_cast<std::uint32_t>(state.range(0));
  const OpenField f = open_field(scan_files(), IndexRecordOption::Position);
  std::uint64_t seeks = 0;
  for (auto _ : state) {
    auto p = *f.reader.read_postings(f.info, IndexRecordOption::Freq);
    std::uint64_t sum = 0;
    for (postings::DocId target = gap;; target += gap) {
      const postings::DocId d = p.seek(target);
      if (d == postings::TERMINATED) break;
      sum += d;
      ++seeks;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_seek"] =
      benchmark::Counter(static_cast<double>(seeks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Seek)->ArgName("gap")->Arg(1)->Arg(10)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_PositionsPerDoc(benchmark::State& state) {
  const OpenField f = open_field(scan_files(), IndexRecordOption::Position);
  std::vector<std::uint32_t> positions;
  for (auto _ : state) {
    auto p = *f.reader.read_postings(f.info, IndexRecordOption::Position);
    std::uint64_t sum = 0;
    for (postings::DocId d = p.doc(); d != postings::TERMINATED; d = p.advance()) {
      (void)p.positions(positions);
      sum += positions.back();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_doc"] = benchmark::Counter(static_cast<double>(state.iterations()) * kScanDocs,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PositionsPerDoc)->Unit(benchmark::kMillisecond);

// Runs figure and baseline one after the other in each iteration; each
// returns its number of units (documents, seeks). Reports the medians in ns
// per unit and figure / baseline.
void run_paired(benchmark::State& state, const std::function<std::uint64_t()>& figure,
                const std::function<std::uint64_t()>& baseline) {
  std::vector<double> figure_ns, baseline_ns;
  // Thread CPU time: on a loaded machine the wall clock also counts the
  // time the thread waited for a core.
  auto cpu_ns = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
  };
  auto time_one = [&](const std::function<std::uint64_t()>& f) {
    const double start = cpu_ns();
    const std::uint64_t units = f();
    return (cpu_ns() - start) / static_cast<double>(std::max<std::uint64_t>(units, 1));
  };
  for (auto _ : state) {
    figure_ns.push_back(time_one(figure));
    baseline_ns.push_back(time_one(baseline));
  }
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double f = median(figure_ns);
  const double b = median(baseline_ns);
  state.counters["figure_ns"] = f;
  state.counters["baseline_ns"] = b;
  state.counters["ratio"] = f / b;
}

// advance over the whole list (documents and frequencies) against decoding
// the same blocks with every value read. Target: ratio <= 2.
void BM_PairedAdvanceVsUnpack(benchmark::State& state) {
  const OpenField f = open_field(scan_files(), IndexRecordOption::Position);
  const RawBlocks& raw = raw_blocks();
  std::uint64_t sink = 0;
  run_paired(
      state,
      [&] {
        auto p = *f.reader.read_postings(f.info, IndexRecordOption::Freq);
        std::uint64_t sum = 0, n = 0;
        for (postings::DocId d = p.doc(); d != postings::TERMINATED; d = p.advance(), ++n) sum += d + p.term_freq();
        sink += sum;
        return n;
      },
      [&] {
        sink += raw.unpack_all(true);
        return std::uint64_t{raw.num_docs()};
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_PairedAdvanceVsUnpack)->Unit(benchmark::kMillisecond);

// fill_buffer into a 4096-document buffer against reading the blocks' document
// spans directly. Target: ratio <= 1.3.
void BM_PairedFillBufferVsBlocks(benchmark::State& state) {
  const OpenField f = open_field(scan_files(), IndexRecordOption::Position);
  std::vector<postings::DocId> buffer(4096);
  std::uint64_t sink = 0;
  run_paired(
      state,
      [&] {
        auto p = *f.reader.read_postings(f.info, IndexRecordOption::Basic);
        std::uint64_t sum = 0, n = 0;
        while (const std::size_t got = p.fill_buffer(buffer)) {
          for (std::size_t i = 0; i < got; ++i) sum += buffer[i];
          n += got;
        }
        sink += sum;
        return n;
      },
      [&] {
        auto block = *f.reader.read_block_postings(f.info, IndexRecordOption::Basic);
        std::uint64_t sum = 0, n = 0;
        while (block.block_len() > 0) {
          for (const postings::DocId d : block.docs()) sum += d;
          n += block.block_len();
          block.advance();
        }
        sink += sum;
        return n;
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_PairedFillBufferVsBlocks)->Unit(benchmark::kMillisecond);

// Positions of every document, read as the phrase scorer reads them (in the
// cursor's own buffer: decoded_positions, then positions_view for what it
// leaves), against the plain scan. Target: ratio <= 3.
void BM_PairedPositionsVsScan(benchmark::State& state) {
  const OpenField f = open_field(scan_files(), IndexRecordOption::Position);
  std::uint64_t sink = 0;
  run_paired(
      state,
      [&] {
        auto p = *f.reader.read_postings(f.info, IndexRecordOption::Position);
        std::uint64_t sum = 0, n = 0;
        for (postings::DocId d = p.doc(); d != postings::TERMINATED; d = p.advance(), ++n) {
          if (const auto positions = p.decoded_positions(0)) [[likely]] {
            sum += positions->back();
          } else if (const auto read = p.positions_view(0)) {
            sum += read->back();
          }
        }
        sink += sum;
        return n;
      },
      [&] {
        auto p = *f.reader.read_postings(f.info, IndexRecordOption::Freq);
        std::uint64_t sum = 0, n = 0;
        for (postings::DocId d = p.doc(); d != postings::TERMINATED; d = p.advance(), ++n) sum += d + p.term_freq();
        sink += sum;
        return n;
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_PairedPositionsVsScan)->Unit(benchmark::kMillisecond);

// Seeks over the whole list by a fixed gap, on a copy of a cursor opened
// beforehand; returns the seeks made. Opening reads every skip entry once and
// would otherwise weigh a hundred times more on each of the 25 seeks at gap
// 100 000 than on each of the 2 500 at gap 1 000 (BM_OpenCursor times it).
std::uint64_t seek_by(const postings::SegmentPostings& opened, postings::DocId gap, std::uint64_t& sink) {
  postings::SegmentPostings p = opened;
  std::uint64_t seeks = 0;
  for (postings::DocId target = gap;; target += gap) {
    const postings::DocId d = p.seek(target);
    if (d == postings::TERMINATED) break;
    sink += d;
    ++seeks;
  }
  return seeks;
}

// A seek over a gap of 100 000 documents (~310 skip entries) against one over
// 1 000. Target: ratio <= 4.
void BM_PairedSeekFarVsNear(benchmark::State& state) {
  const OpenField f = open_field(scan_files(), IndexRecordOption::Position);
  const auto opened = *f.reader.read_postings(f.info, IndexRecordOption::Freq);
  std::uint64_t sink = 0;
  run_paired(
      state, [&] { return seek_by(opened, 100'000, sink); }, [&] { return seek_by(opened, 1'000, sink); });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_PairedSeekFarVsNear)->Unit(benchmark::kMillisecond);

// Opening the scan list's cursor, which checks the widths of its ~7 800 skip
// entries: ns per open and per entry.
void BM_OpenCursor(benchmark::State& state) {
  const OpenField f = open_field(scan_files(), IndexRecordOption::Position);
  for (auto _ : state) {
    auto p = *f.reader.read_postings(f.info, IndexRecordOption::Freq);
    benchmark::DoNotOptimize(p.doc());
  }
  state.counters["ns_per_entry"] = benchmark::Counter(static_cast<double>(state.iterations()) * (kScanDocs / 128),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenCursor)->Unit(benchmark::kMicrosecond);

// seek(doc() + 1) over the whole list against advance. Target: ratio <= 3.
void BM_PairedSeekNextVsAdvance(benchmark::State& state) {
  const OpenField f = open_field(scan_files(), IndexRecordOption::Position);
  std::uint64_t sink = 0;
  run_paired(
      state,
      [&] {
        auto p = *f.reader.read_postings(f.info, IndexRecordOption::Freq);
        std::uint64_t sum = 0, n = 0;
        for (postings::DocId d = p.doc(); d != postings::TERMINATED; d = p.seek(d + 1), ++n) sum += d;
        sink += sum;
        return n;
      },
      [&] {
        auto p = *f.reader.read_postings(f.info, IndexRecordOption::Freq);
        std::uint64_t sum = 0, n = 0;
        for (postings::DocId d = p.doc(); d != postings::TERMINATED; d = p.advance(), ++n) sum += d;
        sink += sum;
        return n;
      });
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_PairedSeekNextVsAdvance)->Unit(benchmark::kMillisecond);

}  // namespace
