// Explanation: why a document got its score, as a tree. Each node holds a value,
// the text of how it was computed, the child nodes it was computed from (in the
// order the computation uses them) and context lines saying what it is about
// ("Term=..."). Explanations are plain values, deep-copied with their children.
#pragma once

#include <string>
#include <vector>

namespace tessera::scoring {

class Explanation {
 public:
  Explanation(std::string description, float value) : value_(value), description_(std::move(description)) {}

  float value() const noexcept { return value_; }
  const std::string& description() const noexcept { return description_; }
  const std::vector<Explanation>& details() const noexcept { return details_; }
  const std::vector<std::string>& context() const noexcept { return context_; }

  void add_detail(Explanation child) { details_.push_back(std::move(child)); }
  void add_const(std::string description, float value) { details_.emplace_back(std::move(description), value); }
  void add_context(std::string line) { context_.push_back(std::move(line)); }

  // An indented rendering for logs and test failures: one node per line, its
  // value, its description and its context lines, children two spaces deeper.
  std::string to_pretty_string() const;

  friend bool operator==(const Explanation&, const Explanation&) = default;

 private:
  void append_pretty(std::string& out, std::size_t depth) const;

  float value_;
  std::string description_;
  std::vector<Explanation> details_;
  std::vector<std::string> context_;
};

}  // namespace tessera::scoring
