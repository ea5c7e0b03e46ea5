/*
 * Parses a keyword as typed and, only after a syntax error, once more with the grammar's
 * characters blanked out. The set of refused keywords decides whether the refusal is logged; it
 * has no effect on the query.
 */
#include "src/idx_store/query/keyword_query.h"

#include <mutex>
#include <unordered_set>

#include "tessera/log/log.h"

namespace trovia::idx_store::query {

namespace {

bool is_syntax_char(char c) {
  switch (c) {
    case '"': case '(': case ')': case '[': case ']': case '{': case '}': case '^': case ':': case '`':
    case '<': case '>': case '*': case '+': case '-':
      return true;
    default:
      return false;
  }
}

bool is_operator_word(std::string_view word) { return word == "AND" || word == "OR" || word == "NOT"; }

// The keywords whose refusal was logged already. Bounded: when full it starts
// over, which at worst logs a keyword twice.
class RefusedKeywords {
 public:
  bool first_time(std::string_view text) {
    // Searches may run on several threads, so the size check, the clearing and the insert happen
    // under one lock.
    std::lock_guard lock(mutex_);
    if (seen_.size() >= kCapacity) seen_.clear();
    return seen_.emplace(text).second;
  }

 private:
  static constexpr std::size_t kCapacity = 4096;
  std::mutex mutex_;
  std::unordered_set<std::string> seen_;
};

RefusedKeywords& refused_keywords() {
  // Never deleted, so the set stays usable while static objects are destroyed at exit.
  static RefusedKeywords* keywords = new RefusedKeywords();
  return *keywords;
}

}  // namespace

// Changes bytes in place and keeps the length: "a AND (b" first becomes "a AND  b", then "a and
// b". Blanking comes first so that a word such as "(OR)" stands free and is recognised.
std::string escape_query_syntax(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (is_syntax_char(c)) c = ' ';
  // Operator words stand between blanks (or the ends): lowercase them.
  std::size_t start = 0;
  // Runs one step past the last byte so that a word ending the text is closed too.
  for (std::size_t i = 0; i <= out.size(); ++i) {
    if (i < out.size() && out[i] != ' ') continue;
    if (is_operator_word(std::string_view(out).substr(start, i - start)))
      for (std::size_t k = start; k < i; ++k) out[k] = static_cast<char>(out[k] | 0x20);
    start = i + 1;
  }
  return out;
}

tessera::query::ParseResult<tessera::query::BoxedQuery> parse_keyword(const tessera::query::QueryParser& parser,
                                                                      std::string_view text) {
  auto parsed = parser.parse(text);
  // Other kinds of error go straight back to the caller, since escaping is meant only for syntax.
  if (parsed || parsed.error().kind() != tessera::query::QueryParserError::Kind::SyntaxError) return parsed;
  if (refused_keywords().first_time(text))
    LOG_WARN(kQueryLogTarget, "查询语法无效，关键词: '{}', 错误: {}，已将特殊字符转为空格后重试", text,
             parsed.error().message());
  return parser.parse(escape_query_syntax(text));
}

}  // namespace trovia::idx_store::query
