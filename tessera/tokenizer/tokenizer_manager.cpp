/*
 * Fills and serves a map from names to analysers behind a lock, which registration holds to write
 * and lookup holds to read, each until it returns.
 */
#include "tessera/tokenizer/tokenizer_manager.h"

#include "tessera/tokenizer/long_token_filter.h"
#include "tessera/tokenizer/lower_case_filter.h"
#include "tessera/tokenizer/raw_tokenizer.h"
#include "tessera/tokenizer/simple_tokenizer.h"
#include "tessera/tokenizer/stemming_filter.h"
#include "tessera/tokenizer/whitespace_tokenizer.h"

namespace tessera::tokenizer {
namespace {

constexpr std::string_view kLockFailed = "Acquiring the lock should never fail";
constexpr std::uint64_t kLongTokenLimit = 40;

}  // namespace

// Each manager built this way gets a map of its own; copying a manager copies the pointer alone.
TokenizerManager::TokenizerManager() : map_(std::make_shared<core::PoisonLock<Map>>()) {}

TokenizerManager TokenizerManager::with_default_analyzers() {
  TokenizerManager manager;
  manager.register_analyzer("raw", Analyzer::of(RawTokenizer{}));
  manager.register_analyzer("default",
                            Analyzer::of(SimpleTokenizer{}, LongTokenFilter(kLongTokenLimit), LowerCaseFilter{}));
  manager.register_analyzer("en_stem", Analyzer::of(SimpleTokenizer{}, LongTokenFilter(kLongTokenLimit),
                                                    LowerCaseFilter{}, StemmingFilter(Language::English)));
  manager.register_analyzer("whitespace", Analyzer::of(WhitespaceTokenizer{}));
  return manager;
}

void TokenizerManager::register_analyzer(std::string_view name, Analyzer analyzer) {
  auto guard = map_->lock_or_abort(kLockFailed);
  // The transparent hash and `equal_to<>` let a string_view be looked up as it is; a std::string
  // is built only for a name not yet in the map.
  auto it = guard->find(name);
  if (it != guard->end())
    it->second = std::move(analyzer);
  else
    guard->emplace(std::string(name), std::move(analyzer));
}

std::optional<Analyzer> TokenizerManager::get(std::string_view name) const {
  auto guard = map_->read_or_abort(kLockFailed);
  auto it = guard->find(name);
  if (it == guard->end()) return std::nullopt;
  // The copy is made before `guard` is released, so a registration under the same name cannot
  // replace the analyser halfway through.
  return it->second;
}

}  // namespace tessera::tokenizer
