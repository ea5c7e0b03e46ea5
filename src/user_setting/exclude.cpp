#include "src/user_setting/exclude.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "src/glob/glob_cache.h"
#include "src/utils/paths.h"
#include "tessera/json/utf8.h"
#include "tessera/log/log.h"

namespace trovia::user_setting {

namespace {

std::string slashes(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Length of the White_Space character at s[i] (0 when there is none), so that
// blanks such as U+3000 are trimmed like ASCII ones.
std::size_t space_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto is = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
  if (is("\xC2\x85") || is("\xC2\xA0")) return 2;
  if (c == 0xE1 && is("\xE1\x9A\x80")) return 3;
  if (c == 0xE2 && i + 2 < s.size()) {
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]), c2 = static_cast<unsigned char>(s[i + 2]);
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c1 == 0x81 && c2 == 0x9F) return 3;
  }
  if (is("\xE3\x80\x80")) return 3;
  return 0;
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t n = space_at(s, b);
    if (n == 0) break;
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back over one character and test whether it is a blank.
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t n = space_at(s, start);
    if (n == 0 || start + n != e) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string exclude_pattern_text(std::string_view entry) {
  std::string_view t = trim(entry);
  if (!t.empty() && t.front() == '/') return std::string(t.substr(1));
  if (!t.empty() && t.back() == '/') return "**/" + std::string(t.substr(0, t.size() - 1)) + "/**";
  if (t.find("**") != std::string_view::npos) return std::string(t);
  return "**/" + std::string(t);
}

// The compiled globs of one entry.
struct CompiledEntry {
  std::string entry;
  bool blank = false;
  std::shared_ptr<const glob::CompiledGlob> whole;      // of the entry
  std::shared_ptr<const glob::CompiledGlob> unslashed;  // of the entry less its leading "/"
};

std::shared_ptr<const CompiledEntry> compile_entry(const std::string& entry) {
  auto c = std::make_shared<CompiledEntry>();
  c->entry = entry;
  c->blank = trim(entry).empty();
  c->whole = glob::cached_glob(exclude_pattern_text(entry));
  if (!entry.empty() && entry.front() == '/')
    c->unslashed = glob::cached_glob(exclude_pattern_text(std::string_view(entry).substr(1)));
  return c;
}

struct EntryCache {
  static constexpr std::size_t kMaxEntries = 4096;
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const CompiledEntry>> map;

  std::shared_ptr<const CompiledEntry> get(const std::string& entry) {
    {
      std::shared_lock lock(mutex);
      if (auto it = map.find(entry); it != map.end()) return it->second;
    }
    auto compiled = compile_entry(entry);
    std::unique_lock lock(mutex);
    if (map.size() >= kMaxEntries) map.clear();
    return map.emplace(entry, std::move(compiled)).first->second;
  }
};

EntryCache& entry_cache() {
  static EntryCache* cache = new EntryCache();  // lives for the whole process
  return *cache;
}

// The compiled entries of a list; the last list a thread used is kept so that a
// watcher checking path after path against the same list compares texts only.
const std::vector<std::shared_ptr<const CompiledEntry>>& compiled_list(std::span<const std::string> entries) {
  thread_local std::vector<std::shared_ptr<const CompiledEntry>> last;
  bool same = last.size() == entries.size();
  for (std::size_t i = 0; same && i < entries.size(); ++i) same = last[i]->entry == entries[i];
  if (!same) {
    last.clear();
    for (const auto& e : entries) last.push_back(entry_cache().get(e));
  }
  return last;
}

}  // namespace

std::expected<glob::Glob, glob::GlobError> normalize_exclude_pattern(std::string_view entry) {
  return *glob::cached_glob(exclude_pattern_text(entry));
}

bool exclude_glob_set(std::span<const std::string> entries, std::string_view path) {
  const std::string normalized = normalize_exclude_entry(path);
  for (const auto& entry : compiled_list(entries)) {
    // An empty entry would be a prefix of, and its glob "**/" would match, every
    // path: it excludes nothing instead.
    if (entry->blank) continue;
    if (normalized.starts_with(entry->entry)) return true;
    if (entry->unslashed && *entry->unslashed) {
      std::string_view p = normalized;
      if (p.starts_with('/')) p.remove_prefix(1);
      if ((*entry->unslashed)->matches(p)) return true;
    }
    if (!*entry->whole) {
      LOG_WARN(kLogTarget, "Invalid glob pattern: {}", entry->entry);
      continue;
    }
    if ((*entry->whole)->matches(normalized)) return true;
  }
  return false;
}

std::string normalize_exclude_entry(std::string_view entry) { return utils::normalize_drive_path(slashes(entry)); }

std::expected<bool, std::string> insert_exclude_entry(UserSetting& setting, std::string_view entry,
                                                      const std::string& file) {
  if (!tessera::json::is_valid_utf8(entry)) return false;
  std::string normalized = normalize_exclude_entry(entry);
  if (normalized.empty()) return false;
  setting.exclude_index_path.push_back(std::move(normalized));
  if (auto saved = save_user_setting_to(setting, file); !saved) return std::unexpected(std::move(saved.error()));
  return true;
}

std::expected<bool, std::string> insert_exclude_entry(UserSetting& setting, std::string_view entry) {
  return insert_exclude_entry(setting, entry, USER_SETTING.path());
}

SaveResult remove_exclude_entry(UserSetting& setting, std::string_view entry, const std::string& file) {
  std::erase(setting.exclude_index_path, entry);
  return save_user_setting_to(setting, file);
}

SaveResult remove_exclude_entry(UserSetting& setting, std::string_view entry) {
  return remove_exclude_entry(setting, entry, USER_SETTING.path());
}

}  // namespace trovia::user_setting
