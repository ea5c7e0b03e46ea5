// Compilation: pattern text -> tokens -> NFA (Thompson construction over code
// points) -> DFA by subset construction over the pattern's character classes.
// The DFA is built whole at compile time and never changes, so one Glob may be
// used from any number of threads. When a pattern would need more DFA states
// than kMaxDfaStates, or more work to build them than kMaxDfaWork (a long pattern
// with many stars reaches the state limit only after work that grows with the
// square of its length), the construction stops, a warning names the pattern, and
// the NFA is simulated instead (a set of states per step), still linear in the path.
//
// The NFA itself is bounded: stars that follow one another are one star (however
// they come to be adjacent), epsilon closures are computed only for the nodes a
// step can reach, and the nodes plus the closures' entries may not pass
// kMaxCompileWork. A pattern past that bound is refused with a compile error
// and a warning; so compiling takes time and memory linear in the bound, and a
// step of the simulation at most kMaxCompileWork units.

#include "src/glob/glob.h"

#include "tessera/core/utf8.h"
#include "tessera/json/utf8.h"
#include "tessera/log/log.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace trovia::glob {

std::string GlobError::message() const { return fmt::format("error parsing glob '{}': {}", glob, kind); }

namespace {

// Bytes that are not UTF-8 are read one by one as code points above Unicode, so
// that only `?`, `*` and negated classes match them.
constexpr std::uint32_t kInvalidBase = 0x110000;
constexpr std::uint32_t kEndOfAlphabet = 0x110100;
constexpr std::size_t kMaxDfaStates = 1024;
// Units of DFA construction work: one per word of a state set scanned, cleared or
// compared, one per NFA state of a set tried and one per NFA state added to a set.
// Usual patterns need some thousands; 2^22 take a few milliseconds.
constexpr std::size_t kMaxDfaWork = std::size_t{1} << 22;
// Units of NFA construction: one per node and one per entry of an epsilon
// closure. A pattern of 4 800 characters needs some 20 000.
constexpr std::size_t kMaxCompileWork = std::size_t{1} << 16;
constexpr std::string_view kLogTarget = "trovia::glob";
// No pattern matched.
constexpr std::uint32_t kNoMatch = 0xFFFFFFFF;

bool is_separator(std::uint32_t c) { return c == '/' || c == '\\'; }

// Decodes the code point at s[i], advancing i.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  const tessera::core::DecodedChar d = tessera::core::decode_utf8(s, i);
  if (!d.valid()) {
    // Each byte of an ill-formed stretch is a symbol of its own.
    return kInvalidBase + static_cast<unsigned char>(s[i++]);
  }
  i += d.length;
  return static_cast<std::uint32_t>(d.code_point);
}

// ---- Tokens -----------------------------------------------------------------

struct Token;
using Tokens = std::vector<Token>;

enum class TokenKind { Literal, Any, ZeroOrMore, RecursivePrefix, RecursiveSuffix, RecursiveZeroOrMore, Class, Alternates };

struct Range {
  std::uint32_t lo, hi;  // inclusive
};

struct Token {
  TokenKind kind;
  std::uint32_t literal = 0;
  bool negated = false;
  std::vector<Range> ranges = {};
  std::vector<Tokens> alternates = {};
};

class PatternParser {
 public:
  explicit PatternParser(std::string_view glob) : glob_(glob) {
    for (std::size_t i = 0; i < glob.size();) chars_.push_back(next_code_point(glob, i));
    stack_.emplace_back();
  }

  std::expected<Tokens, GlobError> parse() {
    while (pos_ < chars_.size()) {
      std::uint32_t c = bump();
      bool ok = true;
      switch (c) {
        case '?': push({.kind = TokenKind::Any}); break;
        case '*': parse_star(); break;
        case '[': ok = parse_class(); break;
        case '{': ok = push_alternate(); break;
        case '}': ok = pop_alternate(); break;
        case ',':
          if (stack_.size() <= 1) push(literal(','));
          else stack_.emplace_back();
          break;
        default: push(literal(is_separator(c) ? '/' : c));
      }
      if (!ok) return std::unexpected(GlobError{std::string(glob_), error_});
    }
    if (stack_.size() > 1)
      return std::unexpected(
          GlobError{std::string(glob_), "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"});
    return std::move(stack_[0]);
  }

 private:
  static Token literal(std::uint32_t c) { return Token{.kind = TokenKind::Literal, .literal = c}; }
  std::uint32_t bump() {
    prev_ = cur_;
    cur_ = chars_[pos_];
    return chars_[pos_++];
  }
  bool at_end() const { return pos_ >= chars_.size(); }
  std::uint32_t peek() const { return chars_[pos_]; }
  void push(Token t) { stack_.back().push_back(std::move(t)); }
  bool fail(std::string kind) {
    error_ = std::move(kind);
    return false;
  }

  void parse_star() {
    std::optional<std::uint32_t> prev = prev_;  // the character before the first star
    bool double_star = !at_end() && peek() == '*';
    if (!double_star) {
      push({.kind = TokenKind::ZeroOrMore});
      return;
    }
    bump();
    // A ** that is not a whole component is a plain star.
    if (stack_.back().empty()) {
      if (!at_end() && !is_separator(peek())) {
        push({.kind = TokenKind::ZeroOrMore});
      } else {
        push({.kind = TokenKind::RecursivePrefix});
        if (!at_end()) bump();  // the separator belongs to the prefix
      }
      return;
    }
    if (!(prev && is_separator(*prev))) {
      push({.kind = TokenKind::ZeroOrMore});
      return;
    }
    bool suffix;
    if (at_end()) {
      suffix = true;
    } else if ((peek() == ',' || peek() == '}') && stack_.size() >= 2) {
      suffix = true;
    } else if (is_separator(peek())) {
      bump();
      suffix = false;
    } else {
      push({.kind = TokenKind::ZeroOrMore});
      return;
    }
    // The separator before ** becomes part of the recursive token.
    Token before = std::move(stack_.back().back());
    stack_.back().pop_back();
    if (before.kind == TokenKind::RecursivePrefix || before.kind == TokenKind::RecursiveSuffix)
      push(std::move(before));
    else
      push({suffix ? TokenKind::RecursiveSuffix : TokenKind::RecursiveZeroOrMore});
  }

  bool parse_class() {
    Token t{.kind = TokenKind::Class};
    if (!at_end() && (peek() == '!' || peek() == '^')) {
      bump();
      t.negated = true;
    }
    bool first = true, in_range = false;
    while (true) {
      if (at_end()) return fail("unclosed character class; missing ']'");
      std::uint32_t c = bump();
      if (c == ']' && !first) break;
      if (c == '-' && !first) {
        if (in_range) {
          if (!extend_range(t.ranges.back(), '-')) return false;
          in_range = false;
        } else {
          in_range = true;
        }
      } else {
        if (in_range) {
          if (!extend_range(t.ranges.back(), c)) return false;
        } else {
          t.ranges.push_back({c, c});
        }
        in_range = false;
      }
      first = false;
    }
    if (in_range) t.ranges.push_back({'-', '-'});
    push(std::move(t));
    return true;
  }

  bool extend_range(Range& r, std::uint32_t hi) {
    r.hi = hi;
    if (r.hi < r.lo) {
      std::string lo_s, hi_s;
      append_utf8(lo_s, r.lo);
      append_utf8(hi_s, r.hi);
      return fail(fmt::format("invalid range; '{}' > '{}'", lo_s, hi_s));
    }
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp >= kInvalidBase) {
      out.push_back(static_cast<char>(cp - kInvalidBase));  // a byte that was not UTF-8
    } else {
      tessera::json::append_utf8(out, cp);
    }
  }

  bool push_alternate() {
    if (stack_.size() > 1) return fail("nested alternate groups are not allowed");
    stack_.emplace_back();
    return true;
  }

  bool pop_alternate() {
    if (stack_.size() < 2) return fail("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
    Token t{.kind = TokenKind::Alternates};
    while (stack_.size() >= 2) {
      t.alternates.push_back(std::move(stack_.back()));
      stack_.pop_back();
    }
    push(std::move(t));
    return true;
  }

  std::string_view glob_;
  std::vector<std::uint32_t> chars_;
  std::size_t pos_ = 0;
  std::optional<std::uint32_t> prev_, cur_;
  std::vector<Tokens> stack_;
  std::string error_;
};

// ---- NFA --------------------------------------------------------------------

enum class NodeKind : std::uint8_t { Char, Any, Class, Split, Match };

struct Node {
  NodeKind kind;
  std::uint32_t c = 0;  // Char: the code point; Class: index into classes
  int out = -1, out2 = -1;
  bool star = false;    // Split: the loop of a star
};

struct ClassSet {
  bool negated;
  std::vector<Range> ranges = {};
  bool contains(std::uint32_t c) const {
    bool in = std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) { return c >= r.lo && c <= r.hi; });
    return in != negated;
  }
};

class NfaBuilder {
 public:
  explicit NfaBuilder(std::size_t limit) : limit(limit) {}
  std::vector<Node> nodes;
  std::vector<ClassSet> classes;
  std::size_t limit;       // at most this many nodes
  bool too_large = false;  // more than `limit` nodes were asked for

  int add(Node n) {
    if (nodes.size() >= limit) {
      too_large = true;  // the build goes on through the tokens, adding nothing
      return 0;
    }
    nodes.push_back(n);
    return static_cast<int>(nodes.size()) - 1;
  }
  int star(int next) {
    if (!too_large && nodes[static_cast<std::size_t>(next)].star) return next;  // a star before a star adds nothing
    int split = add({NodeKind::Split});
    int any = add({NodeKind::Any, 0, split});
    if (too_large) return 0;
    nodes[split].out = any;
    nodes[split].out2 = next;
    nodes[split].star = true;
    return split;
  }
  int slash(int next) { return add({NodeKind::Char, '/', next}); }
  int split(int a, int b) { return add({NodeKind::Split, 0, a, b}); }

  // Builds the tokens backwards, each piece leading to `next`; returns the start.
  int build(const Tokens& tokens, int next) {
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) next = build_one(*it, next);
    return next;
  }

  int build_one(const Token& t, int next) {
    switch (t.kind) {
      case TokenKind::Literal: return add({NodeKind::Char, t.literal, next});
      case TokenKind::Any: return add({NodeKind::Any, 0, next});
      case TokenKind::ZeroOrMore: return star(next);
      case TokenKind::Class:
        classes.push_back({t.negated, t.ranges});
        return add({NodeKind::Class, static_cast<std::uint32_t>(classes.size() - 1), next});
      case TokenKind::RecursivePrefix:  // nothing, "/", or anything ending in "/"
        return split(next, star(slash(next)));
      case TokenKind::RecursiveSuffix:  // "/" then anything
        return slash(star(next));
      case TokenKind::RecursiveZeroOrMore:  // "/", or "/" anything "/"
        return slash(split(next, star(slash(next))));
      case TokenKind::Alternates: {
        int start = -1;
        for (const Tokens& alt : t.alternates) {
          if (alt.empty()) continue;  // empty alternatives do not count
          int s = build(alt, next);
          start = start < 0 ? s : split(start, s);
        }
        return start < 0 ? next : start;
      }
    }
    return next;
  }
};

using StateSet = std::vector<std::uint64_t>;

// The pattern as a log line shows it: its first 80 bytes (whole characters) and "...".
std::string shortened(std::string_view pattern) {
  constexpr std::size_t kShown = 80;
  if (pattern.size() <= kShown) return std::string(pattern);
  std::size_t end = 0;
  for (std::size_t i = 0; i < kShown;) {
    next_code_point(pattern, i);
    if (i <= kShown) end = i;
  }
  return std::string(pattern.substr(0, end)) + "...";
}

}  // namespace

struct Glob::Program {
  std::string pattern;
  // The bounds of kMaxCompileWork, kMaxDfaStates and kMaxDfaWork, times the
  // number of patterns compiled together.
  std::size_t scale = 1;
  std::vector<Node> nodes;
  std::vector<ClassSet> classes;
  int start = 0;
  std::size_t words = 0;
  // Per node: the consuming nodes and Match reachable from it by epsilon moves.
  std::vector<std::vector<std::uint32_t>> closure;
  // Per node: the pattern it belongs to (kNoMatch for the splits that join the
  // patterns), and whether it is the loop of a trailing star: once a set holds
  // it, its pattern matches whatever follows.
  std::vector<std::uint32_t> owner;
  std::vector<bool> sure_match;

  // Alphabet: code points cut into intervals that every node treats alike.
  std::vector<std::uint32_t> bounds;  // sorted interval starts, bounds[0] == 0
  std::uint16_t ascii_class[128] = {};
  std::size_t num_classes = 0;

  // DFA (empty when the pattern needs too many states): transitions[state *
  // num_classes + class]; state 0 is the start; -1 never occurs (the empty set is
  // a state of its own, the dead one). accepting[state] is the lowest number of
  // the patterns whose Match node the state holds, kNoMatch for none.
  std::vector<std::int32_t> transitions;
  std::vector<std::uint32_t> accepting;
  std::int32_t dead = -1;

  std::size_t class_of(std::uint32_t c) const {
    if (c < 128) return ascii_class[c];
    auto it = std::upper_bound(bounds.begin(), bounds.end(), c);
    return static_cast<std::size_t>(it - bounds.begin()) - 1;
  }

  bool accepts(const Node& n, std::uint32_t c) const {
    switch (n.kind) {
      case NodeKind::Char: return n.c == c;
      case NodeKind::Any: return true;
      case NodeKind::Class: return classes[n.c].contains(c);
      default: return false;
    }
  }

  // The set after reading `c` from `from`; returns the work done (see kMaxDfaWork).
  std::size_t step(const StateSet& from, std::uint32_t c, StateSet& to) const {
    std::fill(to.begin(), to.end(), 0);
    std::size_t work = 2 * words;
    for (std::size_t w = 0; w < words; ++w) {
      for (std::uint64_t bits = from[w]; bits; bits &= bits - 1) {
        std::size_t s = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        const Node& n = nodes[s];
        ++work;
        if (accepts(n, c)) {
          const auto& cl = closure[static_cast<std::size_t>(n.out)];
          for (std::uint32_t x : cl) to[x / 64] |= std::uint64_t{1} << (x % 64);
          work += cl.size();
        }
      }
    }
    return work + drop_outranked(to);
  }

  StateSet closure_set(int node) const {
    StateSet set(words, 0);
    for (std::uint32_t x : closure[static_cast<std::size_t>(node)]) set[x / 64] |= std::uint64_t{1} << (x % 64);
    drop_outranked(set);
    return set;
  }

  // When the set holds the trailing-star loop of pattern i, the answer is i or
  // an earlier pattern whatever follows: the nodes of later patterns are
  // dropped. Without this a set of patterns such as "**/a/**" would need an
  // automaton state for every combination of those that matched so far.
  // Returns the work done.
  std::size_t drop_outranked(StateSet& set) const {
    std::uint32_t sure = kNoMatch;
    std::size_t work = words;
    for (std::size_t w = 0; w < words; ++w)
      for (std::uint64_t bits = set[w]; bits; bits &= bits - 1) {
        const std::size_t x = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        if (sure_match[x]) sure = std::min(sure, owner[x]);
      }
    if (sure == kNoMatch) return work;
    for (std::size_t w = 0; w < words; ++w)
      for (std::uint64_t bits = set[w]; bits; bits &= bits - 1) {
        const std::size_t x = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        ++work;
        if (owner[x] != kNoMatch && owner[x] > sure) set[w] &= ~(std::uint64_t{1} << (x % 64));
      }
    return work;
  }

  // The Any nodes that loop back to themselves through a star whose closure
  // holds their pattern's Match.
  void find_sure_matches() {
    sure_match.assign(nodes.size(), false);
    for (std::size_t x = 0; x < nodes.size(); ++x) {
      const Node& n = nodes[x];
      if (n.kind != NodeKind::Any || n.out < 0) continue;
      const auto& cl = closure[static_cast<std::size_t>(n.out)];
      const bool loops = std::find(cl.begin(), cl.end(), static_cast<std::uint32_t>(x)) != cl.end();
      const bool matches = std::any_of(cl.begin(), cl.end(), [&](std::uint32_t y) {
        return nodes[y].kind == NodeKind::Match && owner[y] == owner[x];
      });
      sure_match[x] = loops && matches;
    }
  }

  // The lowest pattern number among the Match nodes of `set` (a Match node's c).
  std::uint32_t first_accepted(const StateSet& set) const {
    std::uint32_t first = kNoMatch;
    for (std::size_t s = 0; s < nodes.size(); ++s)
      if (nodes[s].kind == NodeKind::Match && (set[s / 64] >> (s % 64) & 1)) first = std::min(first, nodes[s].c);
    return first;
  }

  // The closures of the start and of every node a consuming node leads to (no
  // other is ever looked up); false when they pass what is left of
  // kMaxCompileWork after the nodes.
  bool compute_closures() {
    words = (nodes.size() + 63) / 64;
    closure.assign(nodes.size(), {});
    std::vector<bool> needed(nodes.size(), false);
    needed[static_cast<std::size_t>(start)] = true;
    for (const Node& n : nodes)
      if ((n.kind == NodeKind::Char || n.kind == NodeKind::Any || n.kind == NodeKind::Class) && n.out >= 0)
        needed[static_cast<std::size_t>(n.out)] = true;
    std::size_t work = nodes.size();
    // `seen` marks the nodes met in the walk from `s` by the stamp s + 1, so that it
    // is cleared once, not once per node.
    std::vector<std::size_t> seen(nodes.size(), 0);
    std::vector<int> todo;
    for (std::size_t s = 0; s < nodes.size(); ++s) {
      if (!needed[s]) continue;
      todo.assign(1, static_cast<int>(s));
      while (!todo.empty()) {
        int x = todo.back();
        todo.pop_back();
        if (x < 0 || seen[static_cast<std::size_t>(x)] == s + 1) continue;
        seen[static_cast<std::size_t>(x)] = s + 1;
        const Node& n = nodes[static_cast<std::size_t>(x)];
        if (++work > kMaxCompileWork * scale) return false;
        if (n.kind == NodeKind::Split) {
          todo.push_back(n.out);
          todo.push_back(n.out2);
        } else {
          closure[s].push_back(static_cast<std::uint32_t>(x));
        }
      }
    }
    return true;
  }

  void compute_alphabet() {
    std::vector<std::uint32_t> cuts{0, kInvalidBase, kEndOfAlphabet};
    for (const Node& n : nodes)
      if (n.kind == NodeKind::Char) {
        cuts.push_back(n.c);
        cuts.push_back(n.c + 1);
      }
    for (const ClassSet& cs : classes)
      for (const Range& r : cs.ranges) {
        cuts.push_back(r.lo);
        cuts.push_back(r.hi + 1);
      }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    while (!cuts.empty() && cuts.back() >= kEndOfAlphabet) cuts.pop_back();
    bounds = cuts;
    num_classes = bounds.size();
    for (std::uint32_t c = 0; c < 128; ++c) {
      auto it = std::upper_bound(bounds.begin(), bounds.end(), c);
      ascii_class[c] = static_cast<std::uint16_t>(it - bounds.begin() - 1);
    }
  }

  // Drops the DFA begun; `limit` says which bound was passed.
  void give_up_dfa(std::string_view limit) {
    transitions.clear();
    accepting.clear();
    LOG_WARN(kLogTarget,
             "glob pattern of {} bytes needs more than {}; it is matched without a precomputed "
             "automaton, more slowly: {}",
             pattern.size(), limit, shortened(pattern));
  }

  void build_dfa() {
    std::map<StateSet, std::int32_t> ids;
    std::vector<StateSet> sets;
    auto intern = [&](const StateSet& s) -> std::int32_t {
      auto [it, inserted] = ids.emplace(s, static_cast<std::int32_t>(sets.size()));
      if (inserted) sets.push_back(s);
      return it->second;
    };
    intern(closure_set(start));
    StateSet next(words);
    std::size_t work = 0;
    for (std::size_t d = 0; d < sets.size(); ++d) {
      transitions.resize((d + 1) * num_classes);
      for (std::size_t k = 0; k < num_classes; ++k) {
        if (sets.size() > kMaxDfaStates * scale)
          return give_up_dfa(fmt::format("{} automaton states", kMaxDfaStates * scale));
        if (work > kMaxDfaWork * scale)
          return give_up_dfa(fmt::format("{} steps to build its automaton", kMaxDfaWork * scale));
        StateSet from = sets[d];
        work += step(from, bounds[k], next) + words;  // the words: interning compares sets
        transitions[d * num_classes + k] = intern(next);
      }
    }
    accepting.resize(sets.size());
    for (std::size_t d = 0; d < sets.size(); ++d) {
      accepting[d] = first_accepted(sets[d]);
      if (std::all_of(sets[d].begin(), sets[d].end(), [](std::uint64_t w) { return w == 0; }))
        dead = static_cast<std::int32_t>(d);
    }
  }

  std::uint32_t run_dfa(std::string_view path) const {
    std::size_t state = 0;
    std::size_t i = 0;
    while (i < path.size()) {
      unsigned char b = static_cast<unsigned char>(path[i]);
      std::size_t cls;
      if (b < 0x80) {
        cls = ascii_class[b];
        ++i;
      } else {
        cls = class_of(next_code_point(path, i));
      }
      state = static_cast<std::size_t>(transitions[state * num_classes + cls]);
      if (static_cast<std::int32_t>(state) == dead) return kNoMatch;
    }
    return accepting[state];
  }

  std::uint32_t run_nfa(std::string_view path) const {
    StateSet cur = closure_set(start);
    StateSet next(words);
    std::size_t i = 0;
    while (i < path.size()) {
      std::uint32_t c = next_code_point(path, i);
      step(cur, c, next);
      cur.swap(next);
      if (std::all_of(cur.begin(), cur.end(), [](std::uint64_t w) { return w == 0; })) return kNoMatch;
    }
    return first_accepted(cur);
  }

  std::uint32_t run(std::string_view path) const { return transitions.empty() ? run_nfa(path) : run_dfa(path); }
};

namespace {

// The tokens of one pattern of a set: a glob, or a literal text followed by a star.
std::expected<Tokens, GlobError> pattern_tokens(const GlobSet::Pattern& pattern) {
  if (pattern.kind != GlobSet::Kind::LiteralPrefix) return PatternParser(pattern.text).parse();
  Tokens tokens;
  for (std::size_t i = 0; i < pattern.text.size();)
    tokens.push_back(Token{.kind = TokenKind::Literal, .literal = next_code_point(pattern.text, i)});
  tokens.push_back(Token{.kind = TokenKind::ZeroOrMore});
  return tokens;
}

// The patterns as one automaton: a start that splits into each pattern's own
// nodes, the Match node of pattern i numbered i. `shown` names them in messages.
std::expected<std::shared_ptr<Glob::Program>, GlobError> compile_program(std::span<const GlobSet::Pattern> patterns,
                                                                         std::string shown) {
  const std::size_t scale = std::max<std::size_t>(1, patterns.size());
  NfaBuilder b(kMaxCompileWork * scale);
  std::vector<std::uint32_t> owner;
  int start = -1;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    auto tokens = pattern_tokens(patterns[i]);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    owner.resize(b.nodes.size(), kNoMatch);  // the split joining the patterns so far
    int match = b.add({NodeKind::Match, static_cast<std::uint32_t>(i)});
    int first;
    if (tokens->size() == 1 && (*tokens)[0].kind == TokenKind::RecursivePrefix)
      first = b.star(match);  // "**" alone matches everything
    else
      first = b.build(*tokens, match);
    if (patterns[i].kind == GlobSet::Kind::GlobAfterSlash) first = b.slash(first);
    owner.resize(b.nodes.size(), static_cast<std::uint32_t>(i));
    start = start < 0 ? first : b.split(start, first);
  }
  if (start < 0) start = b.add({NodeKind::Split});  // no pattern: a start leading nowhere
  auto p = std::make_shared<Glob::Program>();
  p->pattern = std::move(shown);
  p->scale = scale;
  owner.resize(b.nodes.size(), kNoMatch);
  p->nodes = std::move(b.nodes);
  p->classes = std::move(b.classes);
  p->owner = std::move(owner);
  p->start = start;
  if (b.too_large || !p->compute_closures()) {
    const std::string bound = fmt::format("{} steps to compile", kMaxCompileWork * scale);
    LOG_WARN(kLogTarget, "glob pattern of {} bytes needs more than {}; it is refused: {}", p->pattern.size(), bound,
             shortened(p->pattern));
    return std::unexpected(GlobError{p->pattern, "pattern too complex; it needs more than " + bound});
  }
  p->find_sure_matches();
  p->compute_alphabet();
  p->build_dfa();
  return p;
}

}  // namespace

std::expected<Glob, GlobError> Glob::compile(std::string_view pattern) {
  const GlobSet::Pattern one{pattern, GlobSet::Kind::Glob};
  auto program = compile_program(std::span(&one, 1), std::string(pattern));
  if (!program) return std::unexpected(std::move(program.error()));
  return Glob(std::move(*program));
}

bool Glob::matches(std::string_view path) const { return program_->run(path) != kNoMatch; }

const std::string& Glob::pattern() const noexcept { return program_->pattern; }

std::expected<GlobSet, GlobError> GlobSet::compile(std::span<const Pattern> patterns) {
  std::string shown;
  for (const Pattern& p : patterns) {
    if (!shown.empty()) shown += ", ";
    shown += p.text;
  }
  auto program = compile_program(patterns, std::move(shown));
  if (!program) return std::unexpected(std::move(program.error()));
  return GlobSet(std::move(*program), patterns.size());
}

std::optional<std::size_t> GlobSet::first_match(std::string_view path) const {
  if (size_ == 0) return std::nullopt;
  const std::uint32_t first = program_->run(path);
  if (first == kNoMatch) return std::nullopt;
  return first;
}

}  // namespace trovia::glob
