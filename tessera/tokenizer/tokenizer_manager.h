// TokenizerManager: the registry of analysers of one index, by tokenizer name.
//
// A shared handle: every copy sees the same map, so an analyser registered
// through any copy is seen by all. `get` hands out an independent copy that the
// caller may use on its own thread without the lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tessera/core/poison_lock.h"
#include "tessera/tokenizer/analyzer.h"

namespace tessera::tokenizer {

class TokenizerManager {
 public:
  // An empty registry.
  TokenizerManager();

  // "raw": RawTokenizer. "default": SimpleTokenizer, LongTokenFilter(40),
  // LowerCaseFilter. "en_stem": the same then StemmingFilter(English).
  // "whitespace": WhitespaceTokenizer.
  static TokenizerManager with_default_analyzers();

  // Stores `analyzer` under `name`, replacing any analyser stored under it.
  void register_analyzer(std::string_view name, Analyzer analyzer);

  // A copy of the analyser stored under `name`, or nothing.
  std::optional<Analyzer> get(std::string_view name) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, Analyzer, Hash, std::equal_to<>>;
  std::shared_ptr<core::PoisonLock<Map>> map_;
};

}  // namespace tessera::tokenizer
