// Segmenters shared by the tests of this folder. The built-in dictionary (about
// 350 000 words) is loaded at most once per test process.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "src/idx_store/tokenization/segmenter.h"
#include "src/idx_store/tokenization/tokenization.h"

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

}  // namespace trovia::idx_store::tokenization::testing
