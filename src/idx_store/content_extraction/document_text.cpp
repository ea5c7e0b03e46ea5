/*
 * Turns PDF, DOCX, XLSX and PPTX files into plain text. extract_document_text picks the reader by
 * extension: the Office formats are zip packages whose XML members are walked event by event,
 * while a PDF goes to a helper process. One ByteBudget per Office file is shared by its XML
 * readers and its TextOuts, and the loops stop once it is spent. A reader that gives up logs a
 * warning and returns an empty text, so the caller cannot tell that from a document without text;
 * an XML fault in a sheet or slide only ends that member's text.
 */
#include "src/idx_store/content_extraction/document_text.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "src/idx_store/content_extraction/byte_budget.h"
#include "src/idx_store/content_extraction/xml_reader.h"
#include "src/idx_store/content_extraction/zip_archive.h"
#include "src/platform/child_process.h"
#include "src/platform/file_io.h"
#include "src/platform/process.h"
#include "tessera/core/utf8.h"
#include "tessera/log/log.h"
#include "tessera/query_grammar/char_class.h"

namespace trovia::idx_store::content_extraction {

namespace {

using tessera::core::decode_utf8;

// Whole files read for PDF extraction: the content size limit bounds them long
// before this.
constexpr std::size_t kMaxPdfBytes = std::size_t{64} << 20;

void warn(std::string_view kind, const std::string& path, std::string_view why) {
  LOG_WARN(kLogTarget, "{} 解析失败 {}: {}", kind, path, why);
}

// length is set whatever the answer, because the loops in trimmed() step by it.
bool is_white_space_at(std::string_view text, std::size_t i, std::size_t& length) {
  auto [cp, n] = decode_utf8(text, i);
  length = n;
  return cp >= 0 && tessera::query_grammar::is_whitespace(static_cast<char32_t>(cp));
}

// The text without Unicode white space at either end, trimmed in place.
std::string trimmed(std::string text) {
  std::size_t begin = 0, length = 0;
  while (begin < text.size() && is_white_space_at(text, begin, length)) begin += length;
  std::size_t end = begin;
  // Runs forward, since characters differ in length, and leaves end just past the last one that is
  // not white space: " a b " gives begin 1 and end 4. In a text of white space alone end stays at
  // begin, and nothing is left.
  for (std::size_t i = begin; i < text.size(); i += length) {
    if (!is_white_space_at(text, i, length)) end = i + length;
  }
  text.erase(end);
  text.erase(0, begin);
  return text;
}

std::string over_budget(const ByteBudget& budget) {
  return fmt::format("extracted text larger than {} bytes", budget.limit());
}

// A text being built: every byte is taken from the file's budget before it is
// appended. An append past the budget adds nothing and returns false.
class TextOut {
 public:
  // Holds references only, so a TextOut passed by value still fills the same text. The text and
  // the budget must outlive it.
  TextOut(std::string& text, ByteBudget& budget) : text_(text), budget_(budget) {}
  bool add(std::string_view piece) {
    if (!budget_.take(piece.size())) return false;
    text_ += piece;
    return true;
  }
  bool add(char c) { return add(std::string_view(&c, 1)); }

 private:
  std::string& text_;
  ByteBudget& budget_;
};

// The text of each member read, put back into the order of the central
// directory when joined (members it does not list follow in the order read).
class ListedPieces {
 public:
  std::string& add(const ZipArchive& zip, const std::string& name) {
    const std::size_t key = zip.listed_position(name).value_or(SIZE_MAX);
    pieces_.push_back({key, pieces_.size(), std::string()});
    return pieces_.back().text;
  }
  std::string joined() {
    // std::sort is not stable, so members that share a key, such as SIZE_MAX for the unlisted
    // ones, are told apart by read.
    std::sort(pieces_.begin(), pieces_.end(),
              [](const Piece& a, const Piece& b) { return a.key != b.key ? a.key < b.key : a.read < b.read; });
    std::string out;
    for (const Piece& piece : pieces_) out += piece.text;
    return out;
  }

 private:
  struct Piece {
    std::size_t key;
    std::size_t read;
    std::string text;
  };
  // A deque keeps the references that add() returns valid while more pieces are added, as a vector
  // would not.
  std::deque<Piece> pieces_;
};

// Appends the unescaped run; a run that cannot be unescaped, or that the
// budget has no room for, adds nothing.
bool append_unescaped(TextOut& out, std::string_view raw) {
  auto text = xml_unescape(raw);
  return text && out.add(*text);
}

bool has_shared_string_type(std::string_view attributes) {
  XmlAttributes it(attributes);
  XmlAttribute attribute;
  while (it.next(attribute))
    if (attribute.key == "t" && attribute.value == "s") return true;
  return false;
}

// "+" and digits, without overflow.
std::optional<std::uint64_t> parse_index(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Asks before multiplying whether the next digit still fits: 18446744073709551615 is accepted,
    // while 18446744073709551616 is refused at its last digit.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string docx_text(const platform::RegularFile& file, const std::string& path,
                     const ExtractionOptions& options) {
  constexpr std::string_view kKind = "DOCX";
  auto zip = ZipArchive::open(file, options.member_limit);
  if (!zip) return warn(kKind, path, zip.error()), std::string();
  if (auto found = zip->find_member("word/document.xml"); !found) return warn(kKind, path, found.error()), std::string();
  auto xml = zip->read_text();
  if (!xml) return warn(kKind, path, xml.error()), std::string();

  ByteBudget budget(options.member_limit);
  std::string text;
  TextOut out(text, budget);
  bool in_text = false;
  XmlReader reader(*xml, &budget);
  std::string fault;
  while (!budget.spent()) {
    auto event = reader.next();
    if (!event) {
      fault = event.error().message();
      break;
    }
    switch (event->kind) {
      case XmlEventKind::Start:
        if (event->name == "w:t") in_text = true;
        break;
      case XmlEventKind::Text:
        // The result is not needed: a refused take ends the loop through spent(), and a run that
        // cannot be unescaped is only left out.
        if (in_text) append_unescaped(out, event->content);
        break;
      case XmlEventKind::End:
        if (event->name == "w:t") {
          // Keeps neighbouring runs apart: a paragraph of the runs "one" and "two" comes out as
          // "one two " and a line break.
          out.add(' ');
          in_text = false;
        } else if (event->name == "w:p") {
          out.add('\n');
        }
        break;
      // Text is returned only from here: a fault before the end drops what was gathered, unlike in
      // a sheet or slide.
      case XmlEventKind::Eof: return trimmed(std::move(text));
      default: break;
    }
  }
  // The budget is asked first: the XML reader draws on it too, so once it is spent, that is the
  // cause to report.
  return warn(kKind, path, budget.spent() ? over_budget(budget) : fault), std::string();
}

// One entry per si element: its t runs outside phonetic runs, concatenated. An
// XML fault ends the list with the entries complete so far; so does the budget,
// which pays for every entry and its text (the caller sees it spent).
std::vector<std::string> shared_strings(std::string_view xml, ByteBudget& budget) {
  std::vector<std::string> list;
  std::string entry;
  TextOut out(entry, budget);
  bool in_entry = false, in_text = false;
  int phonetic = 0;
  XmlReader reader(xml, &budget);
  while (!budget.spent()) {
    auto event = reader.next();
    if (!event || event->kind == XmlEventKind::Eof) break;
    const std::string_view name = event->name;
    switch (event->kind) {
      case XmlEventKind::Start:
        if (name == "si") {
          in_entry = true;
          entry.clear();
        } else if (name == "rPh") {
          ++phonetic;
        } else if (name == "t") {
          in_text = true;
        }
        break;
      case XmlEventKind::Empty:
        // An empty entry still takes its place: cells refer to entries by position, so skipping
        // one would shift every later index.
        if (name == "si" && budget.take(sizeof(std::string))) list.emplace_back();
        break;
      case XmlEventKind::Text:
        if (in_entry && in_text && phonetic == 0) append_unescaped(out, event->content);
        break;
      case XmlEventKind::End:
        // TextOut has paid for the text; this pays for the string object, so that a long list of
        // empty or short entries counts too.
        if (name == "si" && in_entry && budget.take(sizeof(std::string))) {
          list.push_back(std::move(entry));
          entry.clear();
          in_entry = false;
        } else if (name == "rPh") {
          // Kept from going below zero, where a stray end tag would make phonetic == 0 false and
          // silence the entries that follow.
          phonetic = std::max(0, phonetic - 1);
        } else if (name == "t") {
          in_text = false;
        }
        break;
      default: break;
    }
  }
  return list;
}

void append_sheet(TextOut out, std::string_view xml, const std::vector<std::string>& shared, ByteBudget& budget) {
  bool is_shared = false, in_value = false;
  XmlReader reader(xml, &budget);
  while (!budget.spent()) {
    auto event = reader.next();
    if (!event || event->kind == XmlEventKind::Eof) return;
    switch (event->kind) {
      case XmlEventKind::Start:
        // The type stands on the cell and the value in a v inside it, so the flag is kept until
        // the next cell starts.
        if (event->name == "c") is_shared = has_shared_string_type(event->content);
        else if (event->name == "v") in_value = true;
        break;
      case XmlEventKind::End:
        if (event->name == "v") in_value = false;
        else if (event->name == "row") out.add('\n');
        break;
      case XmlEventKind::Text: {
        if (!in_value) break;
        auto text = xml_unescape(event->content);
        if (!text) break;
        // In a cell with t="s" the value "3" adds the fourth shared string; in any other it adds
        // "3" itself. An index that does not parse or lies past the list adds nothing, not even
        // the space.
        if (!is_shared) {
          if (out.add(*text)) out.add(' ');
        } else if (auto index = parse_index(*text); index && *index < shared.size()) {
          // The string is paid for at each cell that uses it, so many cells naming one long entry
          // cannot grow the text past the limit.
          if (out.add(shared[*index])) out.add(' ');
        }
        break;
      }
      default: break;
    }
  }
}

std::string xlsx_text(const platform::RegularFile& file, const std::string& path,
                     const ExtractionOptions& options) {
  constexpr std::string_view kKind = "XLSX";
  ByteBudget budget(options.member_limit);
  std::vector<std::string> shared;
  {
    // The shared strings are read first, wherever they stand in the package, since the cells refer
    // to them. The archive is then opened anew for the walk over its members.
    auto zip = ZipArchive::open(file, options.member_limit);
    if (!zip) return warn(kKind, path, zip.error()), std::string();
    // When this member is not found, shared stays empty and the sheets are still read.
    if (zip->find_member("xl/sharedStrings.xml")) {
      auto xml = zip->read_text();
      if (!xml) return warn(kKind, path, xml.error()), std::string();
      shared = shared_strings(*xml, budget);
      if (budget.spent()) return warn(kKind, path, over_budget(budget)), std::string();
    }
  }
  auto zip = ZipArchive::open(file, options.member_limit);
  if (!zip) return warn(kKind, path, zip.error()), std::string();
  ListedPieces pieces;
  for (;;) {
    auto member = zip->next_member();
    if (!member || !*member) break;  // a damaged listing reaches no further member
    const std::string& name = (*member)->name;
    // "xl/worksheets/sheet1.xml" passes, while "xl/worksheets/_rels/sheet1.xml.rels" fails on its
    // ending.
    if (!(*member)->readable || !name.starts_with("xl/worksheets/") || !name.ends_with(".xml")) continue;
    auto xml = zip->read_text();
    if (!xml) return warn(kKind, path, xml.error()), std::string();
    append_sheet(TextOut(pieces.add(*zip, name), budget), *xml, shared, budget);
    if (budget.spent()) return warn(kKind, path, over_budget(budget)), std::string();
  }
  return trimmed(pieces.joined());
}

void append_slide(TextOut out, std::string_view xml, ByteBudget& budget) {
  bool in_text = false;
  XmlReader reader(xml, &budget);
  while (!budget.spent()) {
    auto event = reader.next();
    if (!event || event->kind == XmlEventKind::Eof) return;
    if (event->kind == XmlEventKind::Start && event->name == "a:t") {
      in_text = true;
    } else if (event->kind == XmlEventKind::End && event->name == "a:t") {
      in_text = false;
    } else if (event->kind == XmlEventKind::End && event->name == "a:p") {
      out.add('\n');
    } else if (event->kind == XmlEventKind::Text && in_text) {
      if (append_unescaped(out, event->content)) out.add(' ');
    }
  }
}

std::string pptx_text(const platform::RegularFile& file, const std::string& path,
                     const ExtractionOptions& options) {
  constexpr std::string_view kKind = "PPTX";
  ByteBudget budget(options.member_limit);
  auto zip = ZipArchive::open(file, options.member_limit);
  if (!zip) return warn(kKind, path, zip.error()), std::string();
  ListedPieces pieces;
  for (;;) {
    auto member = zip->next_member();
    if (!member || !*member) break;
    const std::string& name = (*member)->name;
    // The prefix leaves out layouts and notes, which lie in other folders of the package.
    if (!(*member)->readable || !name.starts_with("ppt/slides/slide") || !name.ends_with(".xml")) continue;
    auto xml = zip->read_text();
    if (!xml) return warn(kKind, path, xml.error()), std::string();
    append_slide(TextOut(pieces.add(*zip, name), budget), *xml, budget);
    if (budget.spent()) return warn(kKind, path, over_budget(budget)), std::string();
  }
  return trimmed(pieces.joined());
}

std::string pdf_text(const platform::RegularFile& file, const std::string& path, const ExtractionOptions& options) {
  constexpr std::string_view kKind = "PDF";
  auto bytes = file.read_all(kMaxPdfBytes);
  if (!bytes) return warn(kKind, path, "the file cannot be read"), std::string();
  platform::ChildLimits limits;
  limits.wall_time = options.pdf_timeout;
  limits.address_space_bytes = options.pdf_address_space;
  // Whole seconds, rounded down but at least one: 2500 ms gives 2, and 500 ms gives 1 instead of
  // 0.
  limits.cpu_seconds = static_cast<std::uint64_t>(
      std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(options.pdf_timeout).count()));
  // The PDF is parsed in a child process, so a crash or a hang there becomes an outcome handled
  // below and does not take this process with it.
  auto outcome = platform::run_filter(platform::LaunchRequest{options.pdf_helper, {}, ""}, *bytes, limits);
  if (!outcome) return warn(kKind, path, outcome.error().message()), std::string();
  using End = platform::ChildOutcome::End;
  switch (outcome->end) {
    case End::Exited:
      if (outcome->code == 0) return std::move(outcome->output);
      warn(kKind, path, outcome->errors.empty() ? fmt::format("the PDF helper failed with status {}", outcome->code)
                                                : outcome->errors);
      return {};
    case End::Signalled:
      warn(kKind, path, fmt::format("the PDF helper ended by signal {}", outcome->code));
      return {};
    case End::TimedOut:
      warn(kKind, path, fmt::format("the PDF helper gave no answer within {} ms", options.pdf_timeout.count()));
      return {};
    case End::OutputTooLong:
      warn(kKind, path, "the PDF text is longer than the helper may return");
      return {};
  }
  return {};
}

}  // namespace

std::string ExtractionOptions::default_pdf_helper() {
  std::string folder = platform::executable_path();
  const std::size_t slash = folder.rfind('/');
  // The helper is looked for beside the program: "/opt/app/bin/x" gives
  // "/opt/app/bin/trovia-pdf-text", and a path without a slash gives "./trovia-pdf-text".
  folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
  return folder + "/trovia-pdf-text";
}

std::uint64_t member_limit_for(std::uint64_t content_limit) noexcept {
  constexpr std::uint64_t kFloor = std::uint64_t{64} << 20;
  // Checked before multiplying, since content_limit * 64 could wrap. Limits up to 1 MiB give the
  // floor of 64 MiB, and 10 MiB gives 640 MiB.
  if (content_limit > UINT64_MAX / 64) return UINT64_MAX;
  return std::max(kFloor, content_limit * 64);
}

std::string extract_document_text(const platform::RegularFile& file, const std::string& path,
                                  std::string_view extension, const ExtractionOptions& options) {
  std::string kind(extension);
  // Lowers ASCII letters only, whatever the locale, so "PDF" and "pdf" are alike. The extension
  // comes without its dot: ".pdf" matches no case and gives an empty text with no warning.
  for (char& c : kind) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (kind == "pdf") return pdf_text(file, path, options);
  if (kind == "docx") return docx_text(file, path, options);
  if (kind == "xlsx") return xlsx_text(file, path, options);
  if (kind == "pptx") return pptx_text(file, path, options);
  return {};
}

std::string extract_document_text(const std::string& path, std::string_view extension,
                                  const ExtractionOptions& options) {
  auto file = platform::RegularFile::open(path);
  if (!file) {
    std::string kind(extension);
    for (char& c : kind) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // Other extensions would have given an empty text anyway, so only these four are worth a
    // warning. Upper case makes the kind read as in the readers' own warnings.
    if (kind == "PDF" || kind == "DOCX" || kind == "XLSX" || kind == "PPTX")
      warn(kind, path, fmt::format("the file cannot be opened: {}", platform::os_error_text(file.error())));
    return {};
  }
  return extract_document_text(*file, path, extension, options);
}

}  // namespace trovia::idx_store::content_extraction
