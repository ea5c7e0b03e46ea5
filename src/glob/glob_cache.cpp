/*
 * A miss is compiled with no lock held, so a slow pattern holds up no other lookup.
 */
#include "src/glob/glob_cache.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace trovia::glob {
namespace {

constexpr std::size_t kMaxEntries = 4096;

// is_transparent lets find() take the string_view without building a string.
struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Cache {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const CompiledGlob>, Hash, std::equal_to<>> map;
};

Cache& cache() {
  static Cache* c = new Cache();  // lives for the whole process
  return *c;
}

}  // namespace

std::shared_ptr<const CompiledGlob> cached_glob(std::string_view pattern) {
  Cache& c = cache();
  {
    std::shared_lock lock(c.mutex);
    if (auto it = c.map.find(pattern); it != c.map.end()) return it->second;
  }
  auto compiled = std::make_shared<const CompiledGlob>(Glob::compile(pattern));
  std::unique_lock lock(c.mutex);
  if (c.map.size() >= kMaxEntries) c.map.clear();
  // Two threads may compile one pattern at once: emplace keeps the first entry stored, and both
  // get it. Results handed out earlier outlive a clear().
  auto [it, inserted] = c.map.emplace(std::string(pattern), compiled);
  return it->second;
}

}  // namespace trovia::glob
