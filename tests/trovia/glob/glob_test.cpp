#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/glob/glob.h"
#include "src/glob/glob_cache.h"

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
  // A pattern whose DFA would be too large falls back to simulating the NFA.
  std::string wide = "**/*a";
  for (int i = 0; i < 14; ++i) wide += "?";
  EXPECT_TRUE(match(wide, "xx/" + std::string(20, 'b') + "a" + std::string(14, 'c')));
  EXPECT_FALSE(match(wide, "xx/" + std::string(20, 'b') + "a" + std::string(13, 'c')));
  EXPECT_TRUE(match(wide, path + "b"));
  EXPECT_FALSE(match(wide, std::string(10000, 'b')));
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
