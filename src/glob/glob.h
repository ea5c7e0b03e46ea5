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
//
// A GlobSet is several patterns compiled into one automaton, so that a path is
// read once however many patterns there are; it answers the first pattern, in
// list order, that matches the path, the same one that trying the patterns one
// by one would find. A pattern of a set is a glob, a literal prefix (its text
// taken as written, wildcards included, followed by anything), or a glob after
// a slash (a path that begins with "/" whose rest the glob matches). The bounds
// above grow with the number of patterns.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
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

class GlobSet {
 public:
  enum class Kind { Glob, LiteralPrefix, GlobAfterSlash };
  struct Pattern {
    std::string_view text;
    Kind kind = Kind::Glob;
  };
  // The error of the first pattern that does not compile, or of the whole set
  // when together they are too complex.
  static std::expected<GlobSet, GlobError> compile(std::span<const Pattern> patterns);

  // The position in the list of the first pattern that matches `path`.
  std::optional<std::size_t> first_match(std::string_view path) const;
  bool matches(std::string_view path) const { return first_match(path).has_value(); }
  std::size_t size() const noexcept { return size_; }

 private:
  GlobSet(std::shared_ptr<const Glob::Program> program, std::size_t size) : program_(std::move(program)), size_(size) {}
  std::shared_ptr<const Glob::Program> program_;  // immutable: copies and threads share it
  std::size_t size_ = 0;
};

}  // namespace trovia::glob
