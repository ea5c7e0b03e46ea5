// Test doubles for the in-memory postings writers: a sink that records what a
// replay hands it, and a token stream over a fixed list of tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessera/postings/recorder.h"
#include "tessera/tokenizer/token_stream.h"

namespace tessera::postings::testing {

struct RecordedDoc {
  std::uint32_t doc;
  std::uint32_t tf;
  std::vector<std::uint32_t> deltas;
  friend bool operator==(const RecordedDoc&, const RecordedDoc&) = default;
};

struct RecordedTerm {
  std::vector<std::uint8_t> value;
  std::uint32_t doc_freq;
  std::vector<RecordedDoc> docs;
  bool closed = false;
};

class RecordingSink final : public PostingsSink {
 public:
  IoResult<void> new_term(std::span<const std::uint8_t> value, std::uint32_t doc_freq) override {
    if (fail_at_term && terms.size() == *fail_at_term) return std::unexpected(IoError::other("sink refused"));
    terms.push_back({{value.begin(), value.end()}, doc_freq, {}, false});
    return {};
  }
  void write_doc(std::uint32_t doc, std::uint32_t tf, std::span<const std::uint32_t> deltas) override {
    terms.back().docs.push_back({doc, tf, {deltas.begin(), deltas.end()}});
  }
  IoResult<void> close_term() override {
    terms.back().closed = true;
    return {};
  }

  std::vector<RecordedTerm> terms;
  std::optional<std::size_t> fail_at_term;  // refuse the new_term of this index
};

// Replays fixed tokens (text, position) with position_length 1.
class ListTokenStream final : public tokenizer::TokenStream {
 public:
  struct Item {
    std::string text;
    std::uint64_t position;
  };
  explicit ListTokenStream(std::vector<Item> items) : items_(std::move(items)) {}
  // Tokens at positions 0, 1, 2, ...
  static ListTokenStream of(const std::vector<std::string>& texts) {
    std::vector<Item> items;
    for (std::size_t i = 0; i < texts.size(); ++i) items.push_back({texts[i], i});
    return ListTokenStream(std::move(items));
  }

  bool advance() override {
    if (next_ >= items_.size()) return false;
    token_.text = items_[next_].text;
    token_.position = items_[next_].position;
    ++next_;
    return true;
  }
  const tokenizer::Token& token() const override { return token_; }
  tokenizer::Token& token_mut() override { return token_; }

 private:
  std::vector<Item> items_;
  std::size_t next_ = 0;
  tokenizer::Token token_;
};

}  // namespace tessera::postings::testing
