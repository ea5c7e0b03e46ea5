#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/glob/glob.h"
#include "src/glob/glob_cache.h"
#include "tessera/log/log.h"

using trovia::glob::Glob;

namespace {

bool match(std::string_view pattern, std::string_view path) {
  auto g = Glob::compile(pattern);
  EXPECT_TRUE(g) << pattern << ": " << g.error().message();
  return g && g->matches(path);
}

TEST(Glob, MatchTable) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"**/node_modules/**", "C:/work/node_modules/x/index.js", true},
      {"**/node_modules/**", "C:/work/node_modules", false},
      {"**/node_modules/**", "node_modules/a", true},
      {"**/node_modules/**", "C:/work/node_modules/", true},
      {"**/.DS_Store", "C:/data/.DS_Store", true},
      {"**/.DS_Store", ".DS_Store", true},
      {"**/.DS_Store", "C:/data/.DS_Store2", false},
      {"**/.git/**", "D:/src/.git/config", true},
      {"**/.git/**", "C:/src/.GIT/config", false},
      {"**/AppData/Local/**", "C:/Users/a/AppData/Local/Temp/f.txt", true},
      {"**/AppData/Local/**", "C:/Users/a/AppData/LocalLow/f.txt", false},
      {"**/build", "C:/proj/build", true},
      {"**/build", "C:/proj/rebuild", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/xb", false},
      {"**", "anything/at/all", true},
      {"**", "", true},
      {"*.txt", "C:/dir/f.txt", true},  // * crosses "/"
      {"a?c", "a/c", true},             // so does ?
      {"a?c", "aéc", true},             // one character, not one byte
      {"a?c", "ac", false},
      {"a**b", "a/x/b", true},  // ** inside a component is a star
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[a-c]x", "cx", true},
      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[]]", "]", true},
      {"[-a]", "-", true},
      {"[a-]", "-", true},
      {"[!a]", "/", true},
      {"{foo,bar}.rs", "bar.rs", true},
      {"{foo,bar}.rs", "baz.rs", false},
      {"**/{a,b}/**", "x/b/y", true},
      {"x,y", "x,y", true},
      {"C:\\Temp\\*", "C:/Temp/f", true},  // "\" is a separator
      {"日本/*", "日本/x", true},
      {"", "", true},
      {"", "a", false},
      {"abc", "abcd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(match(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
}

// A set answers the first pattern, in list order, that matches: the one that
// matching the patterns one by one finds.
TEST(GlobSet, FirstMatchIsTheOneByOneAnswer) {
  using Kind = trovia::glob::GlobSet::Kind;
  const std::vector<trovia::glob::GlobSet::Pattern> patterns = {
      {"**/node_modules/**"}, {"**/.DS_Store"},  {"**/.git/**"},         {"**/AppData/Local/**"},
      {"C:/Temp", Kind::LiteralPrefix},          {"a[*]{b", Kind::LiteralPrefix},  // wildcards as written
      {"**/build", Kind::GlobAfterSlash},        {"**", Kind::GlobAfterSlash},     {"*.txt"},
      {"[!a-c]x"},           {"{foo,bar}.rs"},   {"a/**/b"},             {"日本/*"},
      {"x", Kind::GlobAfterSlash},               {"**"},
  };
  const std::vector<std::string> paths = {
      "C:/work/node_modules/x/index.js", "C:/work/node_modules", "node_modules/a", "C:/data/.DS_Store",
      "D:/src/.git/config", "C:/Users/a/AppData/Local/T/f.txt", "C:/Users/a/AppData/LocalLow/f.txt",
      "C:/Temp2/x", "C:/Tem", "a[*]{b/c", "a*{b", "/proj/build", "proj/build", "/", "/x", "x", "f.txt",
      "dx", "ax", "bar.rs", "a/x/y/b", "日本/x", "", "a\xff" "b", "/a\xff/build",
  };
  auto one_by_one = [&](std::size_t upto, std::string_view path) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < upto; ++i) {
      const auto& p = patterns[i];
      bool hit = false;
      if (p.kind == Kind::LiteralPrefix) {
        hit = path.starts_with(p.text);
      } else if (p.kind == Kind::GlobAfterSlash) {
        hit = path.starts_with('/') && match(p.text, path.substr(1));
      } else {
        hit = match(p.text, path);
      }
      if (hit) return i;
    }
    return std::nullopt;
  };
  // Every prefix of the list, so that each pattern is once the last.
  for (std::size_t n = 0; n <= patterns.size(); ++n) {
    auto set = trovia::glob::GlobSet::compile(std::span(patterns.data(), n));
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(set->size(), n);
    for (const std::string& path : paths) EXPECT_EQ(set->first_match(path), one_by_one(n, path)) << n << " ~ " << path;
  }
  const trovia::glob::GlobSet::Pattern bad[] = {{"**/x"}, {"[abc"}};
  auto refused = trovia::glob::GlobSet::compile(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "error parsing glob '[abc': unclosed character class; missing ']'");
}

// Patterns that end in "/**" match for good once reached: a set of many keeps
// its automaton (one state per combination of those matched so far would pass
// the bound) and answers the first of them that matches.
TEST(GlobSet, ManyTrailingStarsKeepTheAutomaton) {
  std::vector<std::string> texts;
  for (const char* name : {"node_modules", ".git", "go/pkg/mod", "$RECYCLE.BIN", "Library/Caches", ".pnpm-store",
                           "AppData/Local", "AppData/LocalLow", "AppData/Roaming", "build", "dist", "target"})
    texts.push_back(std::string("**/") + name + "/**");
  std::vector<trovia::glob::GlobSet::Pattern> patterns;
  for (const std::string& t : texts) patterns.push_back({t});
  tessera::log::ScopedCapture capture;
  auto set = trovia::glob::GlobSet::compile(patterns);
  ASSERT_TRUE(set);
  EXPECT_TRUE(capture.appender().lines().empty()) << capture.appender().lines().front().message;
  EXPECT_EQ(set->first_match("/a/target/x/.git/y/build/z"), 1u);
  EXPECT_EQ(set->first_match("/a/AppData/LocalLow/b/dist/c"), 7u);
  EXPECT_EQ(set->first_match("/a/AppData/LocalLow"), std::nullopt);
}

TEST(Glob, InvalidPatterns) {
  struct Case {
    const char* pattern;
    const char* message;
  } cases[] = {
      {"[abc", "error parsing glob '[abc': unclosed character class; missing ']'"},
      {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
      {"{a,{b}}", "error parsing glob '{a,{b}}': nested alternate groups are not allowed"},
      {"{a,b", "error parsing glob '{a,b': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"a}", "error parsing glob 'a}': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
  };
  for (const auto& c : cases) {
    auto g = Glob::compile(c.pattern);
    ASSERT_FALSE(g) << c.pattern;
    EXPECT_EQ(g.error().message(), c.message);
  }
}

TEST(Glob, PathologicalPatternsStayLinear) {
  // A backtracking matcher needs on the order of n^6 steps here.
  std::string path(10000, 'a');
  EXPECT_FALSE(match("a*a*a*a*a*a*b", path));
  EXPECT_TRUE(match("a*a*a*a*a*a*", path));
}

// The warnings of the automaton's two bounds, for `pattern` compiled under capture.
std::vector<std::string> compile_warnings(const std::string& pattern, std::optional<Glob>& out) {
  tessera::log::ScopedCapture capture;
  auto g = Glob::compile(pattern);
  EXPECT_TRUE(g) << g.error().message();
  if (g) out = std::move(*g);
  std::vector<std::string> warnings;
  for (const auto& line : capture.appender().lines()) {
    EXPECT_EQ(line.target, "trovia::glob");
    if (line.level == tessera::log::Level::Warn) warnings.push_back(line.message);
  }
  return warnings;
}

// A pattern whose automaton would be too large, or too costly to build, is
// matched by simulating its NFA; a warning names the bound passed and the pattern.
TEST(Glob, PatternsPastTheAutomatonBoundsWarnAndStillMatch) {
  std::string wide = "**/*a";
  for (int i = 0; i < 14; ++i) wide += "?";
  std::optional<Glob> g;
  EXPECT_EQ(compile_warnings(wide, g),
            std::vector<std::string>{"glob pattern of 19 bytes needs more than 1024 automaton states; it is matched "
                                     "without a precomputed automaton, more slowly: " + wide});
  ASSERT_TRUE(g);
  const std::string path(10000, 'a');
  EXPECT_TRUE(g->matches("xx/" + std::string(20, 'b') + "a" + std::string(14, 'c')));
  EXPECT_FALSE(g->matches("xx/" + std::string(20, 'b') + "a" + std::string(13, 'c')));
  EXPECT_TRUE(g->matches(path + "b"));
  EXPECT_FALSE(g->matches(std::string(10000, 'b')));

  // 4 800 characters, a star before each letter: building the automaton up to its
  // state bound takes work that grows with the square of the length, so the work
  // bound stops it first.
  std::string letters;
  std::string starred;
  for (int i = 0; i < 2400; ++i) {
    letters += static_cast<char>('a' + i % 26);
    starred += '*';
    starred += letters.back();
  }
  const auto warnings = compile_warnings(starred, g);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "glob pattern of 4800 bytes needs more than 4194304 steps to build its automaton; it is "
                         "matched without a precomputed automaton, more slowly: " +
                             starred.substr(0, 80) + "...");
  ASSERT_TRUE(g);
  // The simulation follows every star at once, so a long path costs the product of
  // the lengths: one such path, and short ones.
  EXPECT_TRUE(g->matches("C:/" + letters));
  EXPECT_FALSE(g->matches("C:/" + letters.substr(0, 100)));
}

std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// A run of stars is one star, however it is written: such patterns get their
// automaton (no warning) instead of a simulation whose every step costs the
// square of the run.
TEST(Glob, RunsOfStarsAreOneStar) {
  const std::string path = "C:/Users/someone/Documents/projects/trovia/src/glob/a-long-file-name-for-the-test.cpp.bak";
  struct Case {
    std::string pattern;
    std::string path;
    bool matches;
  };
  const Case cases[] = {
      {std::string(8000, '*'), path, true},
      {"C:/" + std::string(8000, '*') + ".bak", path, true},
      {"C:/" + std::string(8000, '*') + ".tmp", path, false},
      {repeated("*{,}", 3000) + "/glob/b*", path, false},
      {repeated("*{,}", 3000) + "/glob/a*.bak", path, true},
  };
  for (const Case& c : cases) {
    std::optional<Glob> g;
    EXPECT_TRUE(compile_warnings(c.pattern, g).empty()) << c.pattern.substr(0, 20);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->matches(c.path), c.matches) << c.pattern.substr(0, 20);
  }
}

// Compiling is bounded before the automaton's own bounds apply: a pattern past
// that bound is refused, with the compile error and one warning naming it.
TEST(Glob, PatternsTooComplexToCompileAreRefused) {
  const std::string kind = "pattern too complex; it needs more than 65536 steps to compile";
  for (const std::string& pattern : {"{" + repeated("*,", 20'000) + "*}", std::string(70'000, 'a'),
                                     "**/" + repeated("[a-c]?", 20'000)}) {
    tessera::log::ScopedCapture capture(tessera::log::Level::Warn);
    auto g = Glob::compile(pattern);
    ASSERT_FALSE(g) << pattern.substr(0, 20);
    EXPECT_EQ(g.error().message(), "error parsing glob '" + pattern + "': " + kind);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{fmt::format(
                                      "glob pattern of {} bytes needs more than 65536 steps to compile; it is "
                                      "refused: {}...",
                                      pattern.size(), pattern.substr(0, 80))});
  }
  // Alternatives by the hundred still compile.
  EXPECT_TRUE(match("{" + repeated("*.tmp,", 500) + "x}", "a/b.tmp"));
}

// Patterns within both bounds compile without a line.
TEST(Glob, UsualPatternsCompileSilently) {
  for (const char* pattern : {"**/node_modules/**", "**/AppData/Local/**", "C:/Users/*/[a-z]?{x,y}*.tmp"}) {
    std::optional<Glob> g;
    EXPECT_TRUE(compile_warnings(pattern, g).empty()) << pattern;
  }
}

TEST(Glob, BytesThatAreNotUtf8) {
  EXPECT_TRUE(match("a?b", "a\xff" "b"));
  EXPECT_TRUE(match("a[!x]b", "a\xff" "b"));
  EXPECT_FALSE(match("a[x]b", "a\xff" "b"));
  EXPECT_TRUE(match("**/*", "x/\xC3"));
}

TEST(GlobCache, CompilesOnceAndSharesAcrossThreads) {
  auto first = trovia::glob::cached_glob("**/cache-test/**");
  EXPECT_EQ(first, trovia::glob::cached_glob("**/cache-test/**"));
  auto bad = trovia::glob::cached_glob("[cache-test");
  ASSERT_FALSE(*bad);
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if ((*trovia::glob::cached_glob("**/cache-test/**"))->matches("a/cache-test/b")) ++hits;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(hits.load(), 1600);
}

}  // namespace
