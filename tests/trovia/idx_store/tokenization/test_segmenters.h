// Segmenters and fixtures shared by the tests of this folder. The built-in dictionary (about
// 350 000 words) is loaded at most once per test process.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "src/idx_store/tokenization/segmenter.h"
#include "src/idx_store/tokenization/tokenization.h"
#include "tessera/json/reader.h"

namespace trovia::idx_store::tokenization::testing {

// The segmenter of the file index (built-in dictionary plus its set-up).
inline const Segmenter& index_segmenter() {
  static const std::unique_ptr<Segmenter> segmenter = [] {
    auto created = create_index_segmenter();
    if (!created) {
      ADD_FAILURE() << created.error().message();
      return std::make_unique<Segmenter>();
    }
    return std::move(*created);
  }();
  return *segmenter;
}

// A segmenter over a small word list given as text ("word freq [tag]" lines).
inline std::unique_ptr<Segmenter> small_segmenter(std::string words) {
  return std::make_unique<Segmenter>([words] { return WordTable::parse(words); });
}

// The rows of a JSON Lines fixture of this folder ("segmenter_cuts.jsonl": the
// segmenter's texts with jieba's cuts).
inline std::vector<tessera::json::Value> read_fixture(const char* name) {
  std::ifstream in(std::string(TROVIA_SOURCE_DIR) + "/tests/trovia/idx_store/tokenization/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<tessera::json::Value> rows;
  for (std::string line; std::getline(in, line);) {
    auto value = tessera::json::parse(line);
    EXPECT_TRUE(value.has_value()) << line;
    if (value) rows.push_back(std::move(*value));
  }
  return rows;
}

}  // namespace trovia::idx_store::tokenization::testing
