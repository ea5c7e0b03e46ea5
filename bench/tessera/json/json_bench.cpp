// JSON reader and writer throughput on a meta.json-like document of about 1 MB.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "tessera/json/json.h"

namespace json = tessera::json;

namespace {

// Index settings, thousands of segment metas, a schema of a few fields, pretty
// printed as the engine writes meta.json.
std::string meta_json_like(std::size_t target_bytes) {
  json::Writer w(json::Style::Pretty);
  w.begin_object();
  w.key("index_settings");
  w.begin_object();
  w.key("docstore_compression");
  w.string("lz4");
  w.end_object();
  w.key("segments");
  w.begin_array();
  std::size_t i = 0;
  // The last 2000 bytes are left for the schema and the closing keys, so for a target of 1 048 576
  // the loop stops once the text reaches 1 046 576 bytes. The subtraction is unsigned:
  // target_bytes must not be below 2000.
  while (w.str().size() < target_bytes - 2000) {
    w.begin_object();
    w.key("segment_id");
    // Ids are computed from i, so every run builds the same document. They have the shape of a
    // version 4 UUID, with the 4 and the 8 fixed: i = 1 gives
    // 9e3779b1-0001-4001-8007-79b97f4a7c15.
    w.string(fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", i * 2654435761u & 0xffffffff, i & 0xffff,
                         i & 0xfff, (i * 7) & 0xfff, i * 11400714819323198485ull & 0xffffffffffff));
    w.key("max_doc");
    w.u64(1000 + i * 37 % 100000);
    w.key("deletes");
    // Every third segment, from the first on, has a deletes object and the rest null, so the
    // reader meets both forms.
    if (i % 3 == 0) {
      w.begin_object();
      w.key("num_deleted_docs");
      w.u64(i % 50);
      w.key("opstamp");
      w.u64(i * 1234567);
      w.end_object();
    } else {
      w.null();
    }
    w.end_object();
    ++i;
  }
  w.end_array();
  w.key("schema");
  w.begin_array();
  for (const char* name : {"name", "path", "is_dir", "ext", "content", "raw_content"}) {
    w.begin_object();
    w.key("name");
    w.string(name);
    w.key("type");
    w.string("text");
    w.key("options");
    w.begin_object();
    w.key("indexing");
    w.begin_object();
    w.key("record");
    w.string("position");
    w.key("fieldnorms");
    w.boolean(true);
    w.key("tokenizer");
    w.string("default");
    w.end_object();
    w.key("stored");
    w.boolean(true);
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.key("opstamp");
  // The largest 64-bit unsigned value, which a double cannot hold exactly.
  w.u64(18446744073709551615ull);
  w.key("payload");
  // Quotes that need escaping and multi-byte UTF-8 take the string code off its plain ASCII path.
  w.string("commit \"payload\" with é and 日本");
  w.end_object();
  return w.take();
}

// Built on the first call and then shared; both benchmarks call it before their loops, so building
// is never timed.
const std::string& document() {
  static const std::string doc = meta_json_like(1 << 20);
  return doc;
}

void BM_ReadMetaJson(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = json::parse(doc);
    benchmark::DoNotOptimize(v);
    if (!v) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_ReadMetaJson)->Unit(benchmark::kMillisecond);

// Parsing happens once, ahead of the loop, so only serialising is timed. Throughput is counted in
// bytes of the source document.
void BM_WritePrettyMetaJson(benchmark::State& state) {
  auto v = json::parse(document());
  for (auto _ : state) {
    std::string out = json::to_string(*v, json::Style::Pretty);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_WritePrettyMetaJson)->Unit(benchmark::kMillisecond);

}  // namespace
