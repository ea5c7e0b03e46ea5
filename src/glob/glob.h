// Glob patterns over path texts, compiled once into an automaton that matches in
// time linear in the path, however the pattern is written.
//
// Syntax (paths use "/" between components; "\" in a pattern is a separator too):
//   ?        any one character, "/" included
//   *        any run of characters, "/" included
//   **       as a whole component: any number of components. "**/x" matches x
//            and a/b/x; "x/**" matches everything below x (not x itself);
//            "a/**/b" matches a/b and a/x/y/b; "**" alone matches everything.
//            Elsewhere ** is the same as *.
//   [abc] [a-z] [!a] [^a]   one character of (or not of) a class; "]" first and
//            "-" first or last stand for themselves
//   {a,b}    one of the comma-separated alternatives (not nested)
// Matching is case-sensitive and covers the whole path. A run of stars is one
// star. A pattern too large or too intricate to compile within a fixed amount
// of work (tens of thousands of characters, or thousands of alternatives) is
// refused: "pattern too complex; it needs more than 65536 steps to compile",
// with a warning naming it.
//
//   auto g = Glob::compile("**/node_modules/**");
//   if (g && g->matches("C:/work/node_modules/x/index.js")) ...
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace trovia::glob {

struct GlobError {
  std::string glob;  // the pattern
  std::string kind;  // what is wrong, e.g. "unclosed character class; missing ']'"
  // "error parsing glob '<glob>': <kind>"
  std::string message() const;
};

class Glob {
 public:
  static std::expected<Glob, GlobError> compile(std::string_view pattern);

  bool matches(std::string_view path) const;
  const std::string& pattern() const noexcept;

  struct Program;

 private:
  explicit Glob(std::shared_ptr<const Program> program) : program_(std::move(program)) {}
  std::shared_ptr<const Program> program_;  // immutable: copies and threads share it
};

}  // namespace trovia::glob
