// A least-recently-used map of fixed capacity.
//
// Not thread-safe: the owner puts it behind its own lock. A lookup that hits moves
// the entry to the most recently used place; an insertion into a full cache drops
// the least recently used entry first; inserting a key already present replaces
// its value (and makes it the most recently used).
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tessera::store {

template <typename K, typename V>
class LruCache {
 public:
  // capacity must be at least 1.
  explicit LruCache(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {
    index_.reserve(capacity_);
  }

  // A copy of the value under `key`, now the most recently used; nothing on a miss.
  std::optional<V> get(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->second;
  }

  void put(const K& key, V value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      it->second->second = std::move(value);
      entries_.splice(entries_.begin(), entries_, it->second);
      return;
    }
    if (entries_.size() >= capacity_) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
    entries_.emplace_front(key, std::move(value));
    index_.emplace(key, entries_.begin());
  }

  bool contains(const K& key) const { return index_.contains(key); }
  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  using Entries = std::list<std::pair<K, V>>;
  std::size_t capacity_;
  Entries entries_;  // most recently used first
  std::unordered_map<K, typename Entries::iterator> index_;
};

}  // namespace tessera::store
