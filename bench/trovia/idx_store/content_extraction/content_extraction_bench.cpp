// Content reading speed: plain-text files with their UTF-8 check (MB/s), text
// extraction from DOCX, XLSX and PPTX packages (MB/s of decompressed XML), and
// PDF pages per second through the helper process, its start included.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <utility>
#include <string>

#include "src/idx_store/content_extraction/document_text.h"
#include "src/idx_store/content_extraction/read_file_content.h"
#include "tests/support/temp_dir.h"
#include "tests/trovia/idx_store/content_extraction/document_fixtures.h"

namespace {

using namespace trovia::idx_store::content_extraction;
namespace fixtures = trovia::idx_store::content_extraction::testing;

// One folder serves every benchmark here and is removed at exit, so each benchmark writes under a
// file name of its own.
tessera::testing::TempDir& folder() {
  static tessera::testing::TempDir dir("trovia-bench-extract");
  return dir;
}

void BM_ReadPlainText(benchmark::State& state) {
  ::setenv("LOCALAPPDATA", folder().str().c_str(), 1);
  // The 59-byte line is repeated 3 390 times, which gives 200 010 bytes and stays below the 262144
  // passed to read_file_content.
  std::string text;
  while (text.size() < 200000) text += "A line of plain_text, with some words-in-it and CamelCase.\n";
  const std::string path = folder().sub("plain.txt");
  // The unnamed stream closes at the end of this statement, so the whole text is on disk before
  // the first read. Binary mode keeps the file as long as text.size(), which the rate is based on.
  std::ofstream(path, std::ios::binary) << text;
  // ASCII text: its normalisation is the cheap case split, so the figure is
  // mostly reading and the UTF-8 check (Chinese normalisation is measured by the
  // tokenization benchmarks).
  trovia::idx_store::tokenization::Segmenter segmenter([] { return trovia::idx_store::tokenization::WordTable::parse(""); });
  for (auto _ : state) benchmark::DoNotOptimize(read_file_content(segmenter, path, "txt", false, 262144, true));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPlainText)->Unit(benchmark::kMillisecond);

// Writes the package once, outside the timed loop, then extracts it on every pass. The caller
// supplies xml_bytes because the rate counts XML after decompression, not the size of the package
// on disk.
void extract_bench(benchmark::State& state, const std::string& name, fixtures::ZipFixture zip, std::size_t xml_bytes) {
  const std::string path = folder().sub(name);
  zip.write(path);
  // The kind is whatever follows the last dot, so "b.docx" gives "docx"; a name passed here needs
  // the right extension.
  const std::string kind = name.substr(name.rfind('.') + 1);
  for (auto _ : state) benchmark::DoNotOptimize(extract_document_text(path, kind));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml_bytes));
}

void BM_ExtractDocx(benchmark::State& state) {
  // The shift binds tighter than the comparison, so the body grows until it reaches 4 MiB (4 194
  // 304 bytes).
  std::string body;
  while (body.size() < 4 << 20) body += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Quarterly report, section text</w:t></w:r></w:p>";
  const std::string xml = fixtures::docx_document(body);
  extract_bench(state, "b.docx", fixtures::ZipFixture().add("word/document.xml", xml), xml.size());
}
BENCHMARK(BM_ExtractDocx)->Unit(benchmark::kMillisecond);

void BM_ExtractXlsx(benchmark::State& state) {
  std::string shared, rows;
  for (int i = 0; i < 1000; ++i) shared += "<si><t>label " + std::to_string(i) + "</t></si>";
  // The first cell holds a number and the second an index into the shared strings. The remainder
  // keeps that index within the 1 000 labels made above: row 1234 holds 8638 and refers to label
  // 234.
  for (int r = 0; rows.size() < 4 << 20; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A1\"><v>" + std::to_string(r * 7) + "</v></c><c r=\"B1\" t=\"s\"><v>" +
            std::to_string(r % 1000) + "</v></c></row>";
  const std::string shared_xml = fixtures::xlsx_shared(shared), sheet = fixtures::xlsx_sheet(rows);
  fixtures::ZipFixture zip;
  zip.add("xl/sharedStrings.xml", shared_xml).add("xl/worksheets/sheet1.xml", sheet);
  // Both parts count towards the rate, since the text of a string cell lives in the shared strings
  // and not in the sheet.
  extract_bench(state, "b.xlsx", std::move(zip), shared_xml.size() + sheet.size());
}
BENCHMARK(BM_ExtractXlsx)->Unit(benchmark::kMillisecond);

void BM_ExtractPptx(benchmark::State& state) {
  fixtures::ZipFixture zip;
  std::size_t bytes = 0;
  // Slide numbers start at 1. The paragraphs alone come to 14 200 bytes a slide (200 of 71 bytes),
  // so this case spreads its 4 MiB over a few hundred package entries where DOCX has one.
  for (int s = 1; bytes < 4 << 20; ++s) {
    std::string paragraphs;
    for (int p = 0; p < 200; ++p) paragraphs += "<a:p><a:r><a:rPr lang=\"en-US\"/><a:t>Bullet point text</a:t></a:r></a:p>";
    const std::string slide = fixtures::pptx_slide(paragraphs);
    bytes += slide.size();
    zip.add("ppt/slides/slide" + std::to_string(s) + ".xml", slide);
  }
  extract_bench(state, "b.pptx", std::move(zip), bytes);
}
BENCHMARK(BM_ExtractPptx)->Unit(benchmark::kMillisecond);

void BM_ExtractPdfPages(benchmark::State& state) {
  // The page count is the benchmark's argument. With 1 page the helper's start weighs fully on the
  // result, while with 50 it is shared out, so comparing the two separates the start from the cost
  // per page.
  const int pages = static_cast<int>(state.range(0));
  const std::string path = folder().sub("b.pdf");
  std::ofstream(path, std::ios::binary) << fixtures::pdf_with_pages(pages);
  ExtractionOptions options;
  options.pdf_helper = TROVIA_PDF_HELPER;
  for (auto _ : state) benchmark::DoNotOptimize(extract_document_text(path, "pdf", options));
  // kIsRate divides the total by the elapsed time: 10 passes over 50 pages in 2 seconds show as
  // 250.
  state.counters["pages_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * pages), benchmark::Counter::kIsRate);
  // Rates are taken over real time here (UseRealTime): the work is in the helper.
}
BENCHMARK(BM_ExtractPdfPages)->Arg(1)->Arg(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
