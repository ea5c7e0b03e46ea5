// Build-time tool: reads Unihan_Readings.txt.bz2 and writes the C++ source of the
// pinyin table (see pinyin.h for its layout).
//
//   trovia_pinyin_table_gen <Unihan_Readings.txt.bz2> <output.cpp>
//
// Each "U+XXXX<TAB>kMandarin<TAB>reading [reading...]" line gives the character's
// first reading. Tone marks are stripped (ā á ǎ à → a, ǖ ǘ ǚ ǜ → ü, ń ň ǹ → n,
// ḿ → m) and ü is kept; any other letter outside a–z stops the tool, so that a
// new Unihan release cannot slip unexpected spellings into the table. U+3007 (〇),
// which Unihan gives no kMandarin, reads "ling".
#include <bzlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "src/idx_store/tokenization/gen/gen_output.h"

namespace {

constexpr std::uint32_t kDenseBegin = 0x3000;
constexpr std::uint32_t kDenseEnd = 0xA000;

[[noreturn]] void fail(const std::string& message) { trovia::idx_store::tokenization::gen::fail("pinyin_table_gen", message); }

std::string read_bz2(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) fail(fmt::format("cannot open {}", path));
  int error = BZ_OK;
  BZFILE* bz = BZ2_bzReadOpen(&error, file, 0, 0, nullptr, 0);
  if (error != BZ_OK) fail(fmt::format("{} is not a bzip2 file", path));
  std::string out;
  char buffer[1 << 16];
  while (error == BZ_OK) {
    int n = BZ2_bzRead(&error, bz, buffer, sizeof buffer);
    if (error != BZ_OK && error != BZ_STREAM_END) fail(fmt::format("{}: bzip2 error {}", path, error));
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
  }
  BZ2_bzReadClose(&error, bz);
  std::fclose(file);
  return out;
}

// The plain spelling of one reading, or a failure naming the line.
std::string plain_reading(std::string_view reading, std::size_t line_no) {
  // Marked vowels, as UTF-8, and their plain forms.
  static const std::map<std::string, std::string> kPlain = {
      {"ā", "a"}, {"á", "a"}, {"ǎ", "a"}, {"à", "a"}, {"ē", "e"}, {"é", "e"}, {"ě", "e"}, {"è", "e"},
      {"ī", "i"}, {"í", "i"}, {"ǐ", "i"}, {"ì", "i"}, {"ō", "o"}, {"ó", "o"}, {"ǒ", "o"}, {"ò", "o"},
      {"ū", "u"}, {"ú", "u"}, {"ǔ", "u"}, {"ù", "u"}, {"ǖ", "ü"}, {"ǘ", "ü"}, {"ǚ", "ü"}, {"ǜ", "ü"},
      {"ü", "ü"}, {"ń", "n"}, {"ň", "n"}, {"ǹ", "n"}, {"ḿ", "m"},
  };
  std::string out;
  std::size_t i = 0;
  while (i < reading.size()) {
    unsigned char b = static_cast<unsigned char>(reading[i]);
    if (b >= 'a' && b <= 'z') {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    auto it = kPlain.find(std::string(reading.substr(i, n)));
    if (it == kPlain.end())
      fail(fmt::format("line {}: unexpected letter in the reading \"{}\"", line_no, std::string(reading)));
    out += it->second;
    i += n;
  }
  if (out.empty()) fail(fmt::format("line {}: empty reading", line_no));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: trovia_pinyin_table_gen <Unihan_Readings.txt.bz2> <output.cpp>");
  const std::string text = read_bz2(argv[1]);

  std::map<std::uint32_t, std::string> readings;  // code point -> plain reading
  std::size_t line_no = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (line.empty() || line[0] == '#') continue;
    std::size_t tab1 = line.find('\t');
    std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) fail(fmt::format("line {}: not three tab-separated fields", line_no));
    if (line.substr(tab1 + 1, tab2 - tab1 - 1) != "kMandarin") continue;
    std::string_view cp_text = line.substr(0, tab1);
    if (cp_text.size() < 6 || cp_text.size() > 8 || cp_text.substr(0, 2) != "U+")
      fail(fmt::format("line {}: bad code point", line_no));
    std::uint32_t cp = 0;
    for (char c : cp_text.substr(2)) {
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) fail(fmt::format("line {}: bad code point", line_no));
      cp = cp * 16 + static_cast<std::uint32_t>(digit);
    }
    if (cp > 0x10FFFF) fail(fmt::format("line {}: code point out of range", line_no));
    std::string_view value = line.substr(tab2 + 1);
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    std::string_view first = value.substr(0, value.find(' '));
    readings[cp] = plain_reading(first, line_no);
  }
  if (readings.size() < 20000) fail(fmt::format("only {} kMandarin readings found", readings.size()));
  readings[0x3007] = "ling";

  // Distinct spellings, numbered from 1 in sorted order; 0 means "no reading".
  std::map<std::string, std::uint16_t> numbers;
  for (const auto& [cp, reading] : readings) numbers.emplace(reading, 0);
  if (numbers.size() >= 0xFFFF) fail("too many distinct readings");
  std::uint16_t next = 1;
  std::string blob;
  std::vector<std::uint32_t> offsets{0};  // offsets[k - 1] .. offsets[k]: spelling k
  for (auto& [reading, number] : numbers) {
    number = next++;
    blob += reading;
    offsets.push_back(static_cast<std::uint32_t>(blob.size()));
  }

  std::vector<std::uint16_t> dense(kDenseEnd - kDenseBegin, 0);
  std::vector<std::pair<std::uint32_t, std::uint16_t>> sparse;
  for (const auto& [cp, reading] : readings) {
    std::uint16_t number = numbers.at(reading);
    if (cp >= kDenseBegin && cp < kDenseEnd) dense[cp - kDenseBegin] = number;
    else sparse.emplace_back(cp, number);
  }

  // "{\n1,2,...\n...}" with `per_line` numbers a line.
  auto list = [](const auto& values, std::size_t per_line, auto value_of) {
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i)
      text += fmt::format("{}{}{}", i ? "," : "", i % per_line ? "" : "\n", value_of(values[i]));
    return text + "}";
  };
  auto self = [](auto v) { return v; };

  std::string out;
  out += "// Generated by trovia_pinyin_table_gen from Unihan_Readings.txt; do not edit.\n";
  out += "#include \"src/idx_store/tokenization/pinyin_table.h\"\n\n";
  out += "namespace trovia::idx_store::tokenization::pinyin_table {\n\n";
  out += fmt::format("const char kSpellings[] = \"{}\";\n\n", blob);
  out += fmt::format("const std::uint32_t kSpellingEnds[{}] = {};\n\n", offsets.size(), list(offsets, 16, self));
  out += fmt::format("const std::uint16_t kDense[{}] = {};\n\n", dense.size(), list(dense, 32, self));
  out += fmt::format("const std::uint32_t kSparseCodePoints[{}] = {};\n\n", sparse.size(),
                     list(sparse, 16, [](const auto& p) { return p.first; }));
  out += fmt::format("const std::uint16_t kSparseSpellings[{}] = {};\n\n", sparse.size(),
                     list(sparse, 32, [](const auto& p) { return p.second; }));
  out += fmt::format("const std::size_t kSpellingCount = {};\n", offsets.size() - 1);
  out += fmt::format("const std::size_t kSparseCount = {};\n\n", sparse.size());
  out += "}  // namespace trovia::idx_store::tokenization::pinyin_table\n";

  trovia::idx_store::tokenization::gen::write_output("pinyin_table_gen", argv[2], out);
  return 0;
}
