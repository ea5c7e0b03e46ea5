// Documents of the program's file index (name, path, is_dir, ext, content,
// raw_content) written to and read from their binary form.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tessera/schema/document.h"

namespace {

using tessera::schema::Document;
using tessera::schema::Field;

// Builds a thousand file-like documents in memory, with or without contents, and times their
// encoding and decoding. The encoding benchmark writes them one after another into a single
// buffer; the decoding one encodes them all before its timed loop and then reads each from its own
// buffer. One iteration passes over the whole set, so both count documents and bytes themselves
// instead of relying on the iteration count.
std::vector<Document> file_documents(bool with_content) {
  std::vector<Document> docs;
  for (int i = 0; i < 1000; ++i) {
    Document d;
    const std::string name = "Quarterly_Report_" + std::to_string(i) + ".docx";
    const std::string path = "C:/Users/someone/Documents/Work/2024/" + name;
    d.add_text(Field(0), name);
    d.add_bytes(Field(1), std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
    d.add_bytes(Field(2), std::vector<std::uint8_t>{'0'});
    d.add_text(Field(3), "docx");
    if (with_content) {
      std::string content;
      // Neighbouring documents start 31 words apart and the numbers wrap at 997: document 1 starts
      // at word31, document 33 at word26 (1023 - 997).
      for (int w = 0; w < 200; ++w) content += "word" + std::to_string((i * 31 + w) % 997) + ' ';
      d.add_text(Field(4), content);
      d.add_text(Field(5), content);
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

void BM_DocumentSerialize(benchmark::State& state) {
  const auto docs = file_documents(state.range(0) != 0);
  std::vector<std::uint8_t> out;
  std::int64_t n = 0, bytes = 0;
  for (auto _ : state) {
    for (const auto& d : docs) {
      // Clearing keeps the capacity, so once the buffer has grown to the largest document, later
      // ones do not pay for allocation.
      out.clear();
      if (!d.serialize(out)) state.SkipWithError("serialize failed");
      bytes += static_cast<std::int64_t>(out.size());
      ++n;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(n);
  state.SetBytesProcessed(bytes);
}

void BM_DocumentDeserialize(benchmark::State& state) {
  const auto docs = file_documents(state.range(0) != 0);
  std::vector<std::vector<std::uint8_t>> encoded;
  for (const auto& d : docs) {
    // Encodes straight into the vector just appended, which saves a copy.
    encoded.emplace_back();
    if (!d.serialize(encoded.back())) state.SkipWithError("serialize failed");
  }
  std::int64_t n = 0, bytes = 0;
  for (auto _ : state) {
    for (const auto& e : encoded) {
      std::span<const std::uint8_t> cursor(e);
      auto doc = Document::deserialize(cursor);
      if (!doc) state.SkipWithError("deserialize failed");
      benchmark::DoNotOptimize(doc);
      bytes += static_cast<std::int64_t>(e.size());
      ++n;
    }
  }
  // Documents, not iterations: 5 iterations report 5000 items.
  state.SetItemsProcessed(n);
  state.SetBytesProcessed(bytes);
}

// Argument 0: name-only documents (the crawl); 1: with 200-word contents.
BENCHMARK(BM_DocumentSerialize)->Arg(0)->Arg(1);
BENCHMARK(BM_DocumentDeserialize)->Arg(0)->Arg(1);

}  // namespace
