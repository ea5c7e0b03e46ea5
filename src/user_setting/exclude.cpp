#include "src/user_setting/exclude.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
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

}  // namespace

std::expected<glob::Glob, glob::GlobError> normalize_exclude_pattern(std::string_view entry) {
  return *glob::cached_glob(exclude_pattern_text(entry));
}

namespace {

// Patterns of one automaton, with the entry each stands for.
struct PatternList {
  std::vector<std::string> texts;
  std::vector<glob::GlobSet::Kind> kinds;
  std::vector<std::size_t> entries;
  void add(std::string text, glob::GlobSet::Kind kind, std::size_t entry) {
    texts.push_back(std::move(text));
    kinds.push_back(kind);
    entries.push_back(entry);
  }
};

// The patterns compiled as one set; when together they are too complex, one set
// per pattern instead (the answer is the same, the path is read more often).
void compile_patterns(const PatternList& list, std::vector<ExcludeMatcher::Group>& groups) {
  std::vector<glob::GlobSet::Pattern> patterns;
  for (std::size_t i = 0; i < list.texts.size(); ++i) patterns.push_back({list.texts[i], list.kinds[i]});
  if (patterns.empty()) return;
  if (auto set = glob::GlobSet::compile(patterns)) {
    groups.push_back({std::move(*set), list.entries});
    return;
  }
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    // Each pattern compiled on its own before; a literal prefix is refused only
    // when longer than any path.
    if (auto set = glob::GlobSet::compile(std::span(&patterns[i], 1)))
      groups.push_back({std::move(*set), {list.entries[i]}});
  }
}

std::size_t first_in(const std::vector<ExcludeMatcher::Group>& groups, std::string_view path, std::size_t none) {
  for (const ExcludeMatcher::Group& g : groups)
    if (auto at = g.set.first_match(path)) return g.entries[*at];
  return none;
}

}  // namespace

ExcludeMatcher::ExcludeMatcher(std::vector<std::string> entries) : entries_(std::move(entries)) {
  using Kind = glob::GlobSet::Kind;
  PatternList all, unslashed;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::string& entry = entries_[i];
    // An empty entry would be a prefix of, and its glob "**/" would match, every
    // path: it excludes nothing instead.
    if (trim(entry).empty()) continue;
    all.add(entry, Kind::LiteralPrefix, i);
    if (entry.front() == '/') {
      std::string rest = exclude_pattern_text(std::string_view(entry).substr(1));
      if (glob::cached_glob(rest)->has_value()) {
        all.add(rest, Kind::GlobAfterSlash, i);
        unslashed.add(std::move(rest), Kind::Glob, i);
      }
    }
    std::string whole = exclude_pattern_text(entry);
    if (glob::cached_glob(whole)->has_value())
      all.add(std::move(whole), Kind::Glob, i);
    else
      invalid_.push_back(i);
  }
  compile_patterns(all, all_paths_);
  compile_patterns(unslashed, unslashed_paths_);
}

std::size_t ExcludeMatcher::first_excluding(std::string_view normalized) const {
  std::size_t first = first_in(all_paths_, normalized, entries_.size());
  if (!unslashed_paths_.empty() && !normalized.starts_with('/'))
    first = std::min(first, first_in(unslashed_paths_, normalized, entries_.size()));
  return first;
}

bool ExcludeMatcher::excluded(std::string_view path) const {
  // Most paths are in normal form already ("/" separated, no "//", no lowercase
  // first letter): those are matched as they are, without a copy.
  const bool normal = (path.empty() || path[0] < 'a' || path[0] > 'z') && path.find('\\') == std::string_view::npos &&
                      path.find("//") == std::string_view::npos;
  std::string copy;
  if (!normal) copy = normalize_exclude_entry(path);
  const std::size_t first = first_excluding(normal ? path : std::string_view(copy));
  // Tried in order, an invalid entry before the one that excludes is reached.
  for (std::size_t i : invalid_) {
    if (i >= first) break;
    LOG_WARN(kLogTarget, "Invalid glob pattern: {}", entries_[i]);
  }
  return first < entries_.size();
}

std::shared_ptr<const ExcludeMatcher> exclude_matcher(std::span<const std::string> entries) {
  static constexpr std::size_t kKept = 8;
  static std::mutex mutex;
  static auto* kept = new std::vector<std::shared_ptr<const ExcludeMatcher>>();  // newest last; never freed
  auto same = [&](const std::shared_ptr<const ExcludeMatcher>& m) { return m->is_of(entries); };
  {
    std::lock_guard lock(mutex);
    if (auto it = std::find_if(kept->begin(), kept->end(), same); it != kept->end()) return *it;
  }
  auto made = std::make_shared<const ExcludeMatcher>(std::vector<std::string>(entries.begin(), entries.end()));
  std::lock_guard lock(mutex);
  if (kept->size() >= kKept) kept->erase(kept->begin());
  kept->push_back(made);
  return made;
}

bool exclude_glob_set(std::span<const std::string> entries, std::string_view path) {
  // The matcher of the last list this thread used: a watcher checks path after
  // path against the same list.
  thread_local std::shared_ptr<const ExcludeMatcher> last;
  if (!last || !last->is_of(entries)) last = exclude_matcher(entries);
  return last->excluded(path);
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
