#include "tessera/core/threads.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace tessera::core {
namespace {

// Length of the longest prefix of `text` of at most `max` bytes that ends on a
// UTF-8 sequence boundary.
std::size_t utf8_floor(std::string_view text, std::size_t max) {
  if (max >= text.size()) return text.size();
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Start of the shortest suffix of at most `max` bytes that begins on a boundary.
std::size_t utf8_tail_start(std::string_view text, std::size_t max) {
  if (max >= text.size()) return 0;
  std::size_t start = text.size() - max;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return start;
}

// The table of live named threads: a token per thread, so that a thread is listed from
// the moment its start returns until its body has ended.
class ThreadTable {
 public:
  std::uint64_t add(std::string name) {
    std::lock_guard lock(mutex_);
    std::uint64_t token = next_++;
    names_.emplace(token, std::move(name));
    return token;
  }
  void remove(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    names_.erase(token);
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(names_.size());
    for (const auto& [token, name] : names_) out.push_back(name);
    return out;
  }
  std::size_t count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(names_.begin(), names_.end(), [&](const auto& entry) { return entry.second == name; }));
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::unordered_map<std::uint64_t, std::string> names_;
};

ThreadTable& thread_table() {
  static ThreadTable* table = new ThreadTable();  // lives for the whole process
  return *table;
}

thread_local std::string current_name;

}  // namespace

std::string os_thread_name(std::string_view logical) {
  if (logical.size() <= kOsThreadNameMax) return std::string(logical);
  constexpr std::size_t kHead = 7;
  constexpr std::size_t kTail = kOsThreadNameMax - kHead - 1;
  std::string out(logical.substr(0, utf8_floor(logical, kHead)));
  out += '~';
  out += logical.substr(utf8_tail_start(logical, kTail));
  return out;
}

const std::string& current_thread_name() { return current_name; }

std::vector<std::string> live_thread_names() { return thread_table().names(); }

std::size_t live_thread_count(std::string_view name) { return thread_table().count(name); }

namespace detail {

std::expected<std::thread, std::error_code> start_named_thread(std::string name,
                                                               std::move_only_function<void()> body) {
  std::uint64_t token = thread_table().add(name);
  try {
    return std::thread([token, name = std::move(name), body = std::move(body)]() mutable {
      current_name = name;
      std::string os_name = os_thread_name(name);
      pthread_setname_np(pthread_self(), os_name.c_str());
      body();
      body = nullptr;  // release what the body holds before the thread leaves the table
      thread_table().remove(token);
    });
  } catch (const std::system_error& e) {
    thread_table().remove(token);
    return std::unexpected(e.code());
  }
}

}  // namespace detail
}  // namespace tessera::core
