// tessera_bench_corpus: makes tessera_bench's corpora and queries from files on
// this machine.
//
//   tessera_bench_corpus --out DIR [--text-root DIR]... [--names-root DIR]...
//                        [--chunk-bytes N] [--max-text-bytes N] [--max-names N] [--per-band N]
//
// Writes into --out:
//   text.jsonl           {"path", "name", "content"}: every readable text file under
//                        the text roots (gzip files read decompressed), cut at line
//                        ends into documents of about --chunk-bytes (default 8192);
//                        files that are not UTF-8 or hold a NUL byte are skipped
//   text_queries.jsonl   queries on text.jsonl
//   names.jsonl          {"path", "name", "is_dir", "ext"}: the entries under the
//                        names roots, in a walk of sorted folders
//   names_queries.jsonl  queries on names.jsonl
// The queries are drawn from the corpus itself, by the share of documents that
// hold their words (band "high": 5 % or more, "mid": 0.5 % to 5 %, "low": fewer),
// --per-band of each (default 10) for the classes single, and (two words found in
// one document), or, phrase (two words found next to each other) and name; and one
// query per class of band "absent", whose word no document holds.
// Words are cut as the engine's default tokenizer cuts ASCII text (runs of
// letters and digits, lowercased); only words of ASCII letters shorter than 40
// bytes (the tokenizer drops longer ones) are chosen, so every query term is one
// index term and none is a number or a hash.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>

#include "bench/support/local_files.h"
#include "tessera/json/json.h"

namespace {

namespace fs = std::filesystem;
namespace json = tessera::json;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "tessera_bench_corpus: %s\n", message.c_str());
  std::exit(1);
}

struct Args {
  fs::path out;
  std::vector<fs::path> text_roots;
  std::vector<fs::path> names_roots;
  std::uint64_t chunk_bytes = 8192;
  std::uint64_t max_text_bytes = 1ull << 40;
  std::uint64_t max_names = 1ull << 40;
  std::uint64_t per_band = 10;
};

std::uint64_t number_arg(const std::string& flag, const std::string& value) {
  auto parsed = json::parse(value);
  if (!parsed || parsed->kind() != json::Kind::U64 || parsed->as_u64() == 0) {
    fail(fmt::format("{} needs a whole number above 0, not \"{}\"", flag, value));
  }
  return parsed->as_u64();
}

Args parse_args(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) fail(flag + " needs a value");
    const std::string value = argv[i + 1];
    if (flag == "--out") {
      args.out = value;
    } else if (flag == "--text-root") {
      args.text_roots.emplace_back(value);
    } else if (flag == "--names-root") {
      args.names_roots.emplace_back(value);
    } else if (flag == "--chunk-bytes") {
      args.chunk_bytes = number_arg(flag, value);
    } else if (flag == "--max-text-bytes") {
      args.max_text_bytes = number_arg(flag, value);
    } else if (flag == "--max-names") {
      args.max_names = number_arg(flag, value);
    } else if (flag == "--per-band") {
      args.per_band = number_arg(flag, value);
    } else {
      fail("unknown argument " + flag);
    }
  }
  if (args.out.empty()) fail("--out DIR is needed");
  return args;
}

using trovia_bench::read_text_file;
using trovia_bench::walk;

bool is_word_byte(unsigned char c) { return std::isalnum(c) != 0 || c >= 0x80; }

// The words of `text` in order, lowercased; a word that may not be chosen (see
// above) is kept in its place as an empty string. Bytes outside ASCII belong to
// words: the engine keeps such a word whole too.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    bool letters = true;
    while (j < text.size() && is_word_byte(static_cast<unsigned char>(text[j]))) {
      if (std::isalpha(static_cast<unsigned char>(text[j])) == 0) letters = false;
      ++j;
    }
    if (j > i) {
      std::string w(text.substr(i, j - i));
      for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      words.push_back(letters && w.size() < 40 ? std::move(w) : std::string());
    }
    i = j;
  }
  return words;
}

std::string band_of(std::uint64_t df, std::uint64_t docs) {
  if (df * 20 >= docs) return "high";
  if (df * 200 >= docs) return "mid";
  return "low";
}

struct QueryOut {
  std::ofstream& out;
  std::uint64_t next_id = 1;
  void add(std::string_view klass, std::string_view band, const std::vector<std::string>& terms) {
    json::Writer w;
    w.begin_object();
    w.key("id");
    w.u64(next_id++);
    w.key("class");
    w.string(klass);
    w.key("band");
    w.string(band);
    w.key("terms");
    w.begin_array();
    for (const auto& t : terms) w.string(t);
    w.end_array();
    w.end_object();
    out << w.take() << '\n';
  }
};

// Picks up to `n` items spread evenly over `items`.
template <typename T>
std::vector<T> spread(const std::vector<T>& items, std::uint64_t n) {
  if (items.size() <= n) return items;
  std::vector<T> out;
  for (std::uint64_t k = 0; k < n; ++k) out.push_back(items[k * items.size() / n]);
  return out;
}

// Queries over documents given as their word lists: of the classes single, and,
// or and phrase for a text corpus, of the class name for a file-name corpus.
void write_queries(const std::vector<std::vector<std::string>>& docs, bool names, std::uint64_t per_band,
                   std::ofstream& out) {
  std::unordered_map<std::string, std::uint64_t> df;
  std::unordered_map<std::string, std::uint64_t> bigram_df;
  std::unordered_map<std::string, std::size_t> first_doc;
  for (std::size_t d = 0; d < docs.size(); ++d) {
    std::set<std::string> seen(docs[d].begin(), docs[d].end());
    seen.erase(std::string());
    for (const auto& w : seen) {
      ++df[w];
      first_doc.emplace(w, d);
    }
    std::set<std::string> bigrams;
    for (std::size_t i = 0; i + 1 < docs[d].size(); ++i) {
      if (!docs[d][i].empty() && !docs[d][i + 1].empty() && docs[d][i] != docs[d][i + 1]) {
        bigrams.insert(docs[d][i] + ' ' + docs[d][i + 1]);
      }
    }
    for (const auto& b : bigrams) ++bigram_df[b];
  }
  // Words and bigrams of each band, by decreasing document count then text.
  const auto by_band = [&](const std::unordered_map<std::string, std::uint64_t>& counts) {
    std::vector<std::pair<std::uint64_t, std::string>> sorted;
    for (const auto& [w, n] : counts) sorted.emplace_back(n, w);
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::map<std::string, std::vector<std::string>> bands;
    for (const auto& [n, w] : sorted) bands[band_of(n, docs.size())].push_back(w);
    return bands;
  };
  const auto word_bands = by_band(df);
  QueryOut q{out};
  for (const auto& [band, words] : word_bands) {
    const auto picked = spread(words, per_band);
    if (names) {
      for (const auto& w : picked) q.add("name", band, {w});
      continue;
    }
    for (const auto& w : picked) q.add("single", band, {w});
    for (std::size_t i = 0; i + 1 < picked.size(); ++i) q.add("or", band, {picked[i], picked[i + 1]});
    // AND: the word and another word of its band from the first document holding it.
    const std::set<std::string> in_band(words.begin(), words.end());
    for (const auto& w : picked) {
      for (const auto& other : docs[first_doc.at(w)]) {
        if (!other.empty() && other != w && in_band.count(other)) {
          q.add("and", band, {w, other});
          break;
        }
      }
    }
  }
  if (!names) {
    for (const auto& [band, bigrams] : by_band(bigram_df)) {
      for (const auto& b : spread(bigrams, per_band)) {
        const std::size_t space = b.find(' ');
        q.add("phrase", band, {b.substr(0, space), b.substr(space + 1)});
      }
    }
  }
  // A word no document holds: letters that never run together in English.
  std::string absent = "qxzjvq";
  while (df.count(absent)) absent += 'q';
  if (names) {
    q.add("name", "absent", {absent});
  } else {
    q.add("single", "absent", {absent});
    q.add("and", "absent", {absent, word_bands.begin()->second.front()});
    q.add("or", "absent", {absent, absent + "x"});
    q.add("phrase", "absent", {absent, word_bands.begin()->second.front()});
  }
}

void make_text(const Args& args) {
  std::ofstream out(args.out / "text.jsonl", std::ios::binary);
  std::vector<std::vector<std::string>> doc_words;
  std::uint64_t total = 0;
  std::vector<fs::directory_entry> entries;
  for (const auto& root : args.text_roots) walk(root, entries);
  for (const auto& entry : entries) {
    std::error_code ec;
    if (total >= args.max_text_bytes) break;
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    auto text = read_text_file(entry.path());
    if (!text || text->empty() || text->find('\0') != std::string::npos || !json::is_valid_utf8(*text)) continue;
    std::size_t start = 0;
    for (std::uint64_t part = 0; start < text->size(); ++part) {
      std::size_t end = std::min(text->size(), start + args.chunk_bytes);
      if (end < text->size()) {
        const std::size_t line_end = text->find('\n', end);
        end = line_end == std::string::npos ? text->size() : line_end + 1;
      }
      const std::string_view content = std::string_view(*text).substr(start, end - start);
      const std::string path = part == 0 && end == text->size()
                                   ? entry.path().string()
                                   : fmt::format("{}#{}", entry.path().string(), part + 1);
      json::Writer w;
      w.begin_object();
      w.key("path");
      w.string(path);
      w.key("name");
      w.string(entry.path().filename().string());
      w.key("content");
      w.string(content);
      w.end_object();
      out << w.take() << '\n';
      doc_words.push_back(words_of(content));
      total += content.size();
      start = end;
    }
  }
  if (doc_words.empty()) fail("no text file was found under the text roots");
  std::ofstream queries(args.out / "text_queries.jsonl", std::ios::binary);
  write_queries(doc_words, false, args.per_band, queries);
  std::printf("text.jsonl: %zu documents, %llu bytes of content\n", doc_words.size(),
              static_cast<unsigned long long>(total));
}

void make_names(const Args& args) {
  std::ofstream out(args.out / "names.jsonl", std::ios::binary);
  std::vector<std::vector<std::string>> doc_words;
  std::vector<fs::directory_entry> entries;
  for (const auto& root : args.names_roots) walk(root, entries);
  for (const auto& entry : entries) {
    if (doc_words.size() >= args.max_names) break;
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    if (!json::is_valid_utf8(path)) continue;
    std::error_code ec;
    const bool is_dir = entry.is_directory(ec) && !entry.is_symlink(ec);
    std::string ext = is_dir ? std::string() : entry.path().extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    json::Writer w;
    w.begin_object();
    w.key("path");
    w.string(path);
    w.key("name");
    w.string(name);
    w.key("is_dir");
    w.boolean(is_dir);
    w.key("ext");
    w.string(ext);
    w.end_object();
    out << w.take() << '\n';
    doc_words.push_back(words_of(name));
  }
  if (doc_words.empty()) fail("no entry was found under the names roots");
  std::ofstream queries(args.out / "names_queries.jsonl", std::ios::binary);
  write_queries(doc_words, true, args.per_band, queries);
  std::printf("names.jsonl: %zu entries\n", doc_words.size());
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  std::error_code ec;
  fs::create_directories(args.out, ec);
  if (ec) fail(fmt::format("cannot make {}: {}", args.out.string(), ec.message()));
  if (!args.text_roots.empty()) make_text(args);
  if (!args.names_roots.empty()) make_names(args);
  return 0;
}
