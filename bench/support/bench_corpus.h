// The corpora of tessera_bench as the benchmarks that stand for its figures
// read them: the folder named by TESSERA_BENCH_CORPUS, as made by
// bench/tessera_bench/make-corpus (text.jsonl, text_queries.jsonl, ...), or
// else the small corpus committed in bench/tessera_bench/corpus.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tessera/json/json.h"

namespace trovia_bench {

inline std::string corpus_folder() {
  if (const char* folder = std::getenv("TESSERA_BENCH_CORPUS"); folder != nullptr && *folder != '\0') return folder;
  return std::string(TROVIA_SOURCE_DIR) + "/bench/tessera_bench/corpus";
}

// Calls each(value) for the JSON object of every line of `file`; stops the run
// on a file it cannot read.
template <typename Each>
void each_json_line(const std::string& file, Each each) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", file.c_str());
    std::abort();
  }
  std::string line;
  while (std::getline(in, line)) {
    auto value = tessera::json::parse(line);
    if (value && value->is_object()) each(*value);
  }
}

}  // namespace trovia_bench
