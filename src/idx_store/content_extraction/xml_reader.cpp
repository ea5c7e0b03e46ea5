/*
 * Reads XML as a stream of events over a text it does not copy, so that text must outlive the
 * reader. Each next() returns one run of text or hands over to read_markup, which checks end tags
 * against the stack of open names and charges that stack to the optional budget. Names, attributes
 * and content come out raw: XmlAttributes splits a tag's attribute part on demand, and
 * xml_unescape resolves references in a separate step.
 */
#include "src/idx_store/content_extraction/xml_reader.h"

#include <fmt/format.h>

#include "tessera/json/utf8.h"

namespace trovia::idx_store::content_extraction {

namespace {

bool is_xml_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

// Where the quoted-aware tag that starts at `from` ends (the index of its '>'), or npos.
std::size_t tag_end(std::string_view text, std::size_t from) noexcept {
  // Holds the quote character that is open, or 0. In <a t="x>y"> the first '>' is passed over, and
  // an apostrophe between double quotes is an ordinary character.
  char quote = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

XmlReader::XmlReader(std::string_view text, ByteBudget* budget) : text_(text), budget_(budget) {
  // Skips a UTF-8 byte-order mark, which would otherwise come out as text. Byte positions in
  // errors still count from the start of the whole text.
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

XmlReader::~XmlReader() {
  // Returns exactly what read_markup took, so the budget must outlive the reader.
  if (budget_) budget_->give_back(depth_paid_ * sizeof(std::string_view));
}

std::expected<XmlEvent, XmlError> XmlReader::fail(std::string message) {
  // Errors are final: pos_ may stand in the middle of broken markup, so later calls to next() are
  // refused.
  failed_ = true;
  return std::unexpected(XmlError{std::move(message)});
}

std::expected<XmlEvent, XmlError> XmlReader::next() {
  if (failed_) return std::unexpected(XmlError{"the reader stopped at an earlier error"});
  while (pos_ < text_.size()) {
    if (text_[pos_] == '<') return read_markup();
    std::size_t lt = text_.find('<', pos_);
    if (lt == std::string_view::npos) lt = text_.size();
    // Trimming comes before references are resolved, so a space written as &#32; survives. A run
    // of white space alone gives no event and the loop goes on.
    std::string_view run = trim(text_.substr(pos_, lt - pos_));
    pos_ = lt;
    if (!run.empty()) return XmlEvent{XmlEventKind::Text, {}, run};
  }
  return XmlEvent{XmlEventKind::Eof, {}, {}};
}

std::expected<XmlEvent, XmlError> XmlReader::read_markup() {
  const std::size_t start = pos_;
  std::string_view rest = text_.substr(pos_);
  auto closed_by = [&](std::string_view open, std::string_view close, XmlEventKind kind)
      -> std::expected<XmlEvent, XmlError> {
    // The search starts behind the opener, so the dashes of "<!-->" cannot also close it.
    std::size_t end = rest.find(close, open.size());
    if (end == std::string_view::npos) return fail(fmt::format("unclosed {} at byte {}", open, start));
    pos_ += end + close.size();
    return XmlEvent{kind, {}, rest.substr(open.size(), end - open.size())};
  };
  // Comments and CDATA also begin with "<!", so they must be tested before the document type.
  if (rest.starts_with("<!--")) return closed_by("<!--", "-->", XmlEventKind::Comment);
  if (rest.starts_with("<![CDATA[")) return closed_by("<![CDATA[", "]]>", XmlEventKind::CData);
  if (rest.starts_with("<?")) {
    auto event = closed_by("<?", "?>", XmlEventKind::ProcessingInstruction);
    // The space matters: <?xml-stylesheet ...?> stays a processing instruction.
    if (event && (event->content.starts_with("xml ") || event->content == "xml")) event->kind = XmlEventKind::Declaration;
    return event;
  }
  if (rest.starts_with("<!")) {
    // A document type, possibly with an internal subset in brackets.
    int depth = 0;
    char quote = 0;
    // A '>' ends the document type only outside quotes and brackets: in <!DOCTYPE a [<!ENTITY b
    // "c">]> the first '>' is met at depth 1 and passed over.
    for (std::size_t i = 2; i < rest.size(); ++i) {
      const char c = rest[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == '>' && depth <= 0) {
        pos_ += i + 1;
        return XmlEvent{XmlEventKind::DocType, {}, rest.substr(2, i - 2)};
      }
    }
    return fail(fmt::format("unclosed document type at byte {}", start));
  }

  const std::size_t gt = tag_end(text_, pos_ + 1);
  if (gt == std::string_view::npos) return fail(fmt::format("unclosed tag at byte {}", start));
  std::string_view inner = text_.substr(pos_ + 1, gt - pos_ - 1);
  pos_ = gt + 1;

  if (inner.starts_with('/')) {
    std::string_view name = inner.substr(1);
    while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
    if (open_.empty()) return fail(fmt::format("end tag </{}> without a start tag at byte {}", name, start));
    // Names are compared as written, prefix included, and only with the innermost open element.
    if (open_.back() != name)
      return fail(fmt::format("expected </{}>, found </{}> at byte {}", open_.back(), name, start));
    open_.pop_back();
    return XmlEvent{XmlEventKind::End, name, {}};
  }

  const bool empty = inner.ends_with('/');
  if (empty) inner.remove_suffix(1);
  std::size_t name_end = 0;
  while (name_end < inner.size() && !is_xml_space(inner[name_end])) ++name_end;
  std::string_view name = inner.substr(0, name_end);
  if (name.empty()) return fail(fmt::format("tag without a name at byte {}", start));
  std::string_view attributes = inner.substr(name_end);
  // An empty element is not pushed and no End event follows, so callers must handle Empty as start
  // and end in one.
  if (empty) return XmlEvent{XmlEventKind::Empty, name, attributes};
  // depth_paid_ is the greatest depth reached so far, and only going deeper costs budget. In
  // <a><b></b><c></c></a>, a and b pay for two slots and c reuses the second. The count rises only
  // after take succeeds, so the destructor never gives back more than was granted.
  if (open_.size() == depth_paid_) {
    if (budget_ && !budget_->take(sizeof(std::string_view)))
      return fail(fmt::format("elements nested deeper than the size limit allows at byte {}", start));
    ++depth_paid_;
  }
  open_.push_back(name);
  return XmlEvent{XmlEventKind::Start, name, attributes};
}

// Lenient by design of its loop: malformed pieces are passed over without an error, and each round
// consumes at least one character. The value is left escaped, and out is meaningful only when the
// result is true.
bool XmlAttributes::next(XmlAttribute& out) {
  while (pos_ < text_.size()) {
    while (pos_ < text_.size() && is_xml_space(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return false;
    const std::size_t key_start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '=' && !is_xml_space(text_[pos_])) ++pos_;
    std::string_view key = text_.substr(key_start, pos_ - key_start);
    while (pos_ < text_.size() && is_xml_space(text_[pos_])) ++pos_;
    if (pos_ >= text_.size() || text_[pos_] != '=') continue;  // no value: passed over
    ++pos_;
    while (pos_ < text_.size() && is_xml_space(text_[pos_])) ++pos_;
    // An unquoted value is dropped: in a=1 b="2" the scan resumes at 1, finds no '=' after it, and
    // goes on to return b.
    if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) continue;
    const char quote = text_[pos_++];
    const std::size_t end = text_.find(quote, pos_);
    if (end == std::string_view::npos) {
      // Moving to the end makes later calls return false as well.
      pos_ = text_.size();
      return false;
    }
    out = {key, text_.substr(pos_, end - pos_)};
    pos_ = end + 1;
    // A value with no name before its '=' is consumed but not returned.
    if (!key.empty()) return true;
  }
  return false;
}

std::expected<std::string, XmlError> xml_unescape(std::string_view raw) {
  std::string out;
  // Enough for the whole result, since a reference is always longer than the UTF-8 bytes it
  // yields.
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      const std::size_t amp = raw.find('&', i);
      const std::size_t end = amp == std::string_view::npos ? raw.size() : amp;
      out.append(raw.substr(i, end - i));
      i = end;
      continue;
    }
    const std::size_t semi = raw.find(';', i);
    if (semi == std::string_view::npos) return std::unexpected(XmlError{fmt::format("unterminated entity at byte {}", i)});
    std::string_view entity = raw.substr(i + 1, semi - i - 1);
    if (entity == "lt") out.push_back('<');
    else if (entity == "gt") out.push_back('>');
    else if (entity == "amp") out.push_back('&');
    else if (entity == "apos") out.push_back('\'');
    else if (entity == "quot") out.push_back('"');
    else if (entity.starts_with('#')) {
      std::string_view digits = entity.substr(1);
      int base = 10;
      if (digits.starts_with('x')) {
        base = 16;
        digits.remove_prefix(1);
      }
      // Eight digits at most keep cp within 32 bits: FFFFFFFF just fits, so the sum below cannot
      // wrap before the range test. Leading zeros count as digits too.
      if (digits.empty() || digits.size() > 8)
        return std::unexpected(XmlError{fmt::format("bad character reference &{}; ", entity)});
      std::uint32_t cp = 0;
      for (char c : digits) {
        int d = c >= '0' && c <= '9' ? c - '0'
                : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
        if (d < 0) return std::unexpected(XmlError{fmt::format("bad character reference &{};", entity)});
        // For &#x41; this gives 4, then 4 * 16 + 1 = 65, the letter A.
        cp = cp * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
      }
      // Surrogates are not characters of their own and have no valid UTF-8 form.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::unexpected(XmlError{fmt::format("character reference &{}; out of range", entity)});
      tessera::json::append_utf8(out, cp);
    } else {
      // Entities declared in a document type end here too; none are expanded, so the output cannot
      // outgrow the input.
      return std::unexpected(XmlError{fmt::format("unknown entity &{};", entity)});
    }
    // Continues behind the semicolon without rereading the output, so &amp;lt; becomes &lt; and
    // not '<'.
    i = semi + 1;
  }
  return out;
}

}  // namespace trovia::idx_store::content_extraction
