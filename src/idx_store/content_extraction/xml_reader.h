// A small pull reader of XML text, for the parts of Office documents.
//
// `next` returns one event at a time:
//
//   <w:t a="1">   Start  name "w:t", attributes ` a="1"`
//   </w:t >       End    name "w:t" (white space after the name is ignored)
//   <w:br/>       Empty  name "w:br" (not turned into a start and an end)
//   text          Text   the run between two markups, trimmed of space, tab, CR
//                        and LF at both ends; a run of white space only is no event
//   <!-- -->      Comment (its content is not checked)
//   <![CDATA[ ]]> CData
//   <?xml ?>      Declaration; other <? ?> are ProcessingInstruction
//   <!DOCTYPE >   DocType (skipped over, internal subset included: no entity of it
//                 is ever defined or expanded)
//   end of text   Eof, then Eof again
//
// A UTF-8 byte-order mark at the start is skipped. Errors, after which the reader
// stays failed: an end tag that does not match the innermost open start tag (or
// has none), a markup that is not closed before the end of the text, an empty
// element or tag name.
//
// With a budget, the stack of open start tags takes its room from it as it
// grows: a nesting deeper than the budget allows is an error ("elements nested
// deeper than the size limit allows"), and the room goes back when the reader
// is destroyed.
//
// Text runs and attribute values are raw: `xml_unescape` replaces the five
// predefined entities (&lt; &gt; &amp; &apos; &quot;) and numeric references
// (&#38; &#x26;); any other entity is an error. No external or custom entity is
// ever read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "src/idx_store/content_extraction/byte_budget.h"

namespace trovia::idx_store::content_extraction {

class XmlError {
 public:
  explicit XmlError(std::string message) : message_(std::move(message)) {}
  // Says what was wrong and at which byte.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

enum class XmlEventKind : std::uint8_t {
  Start,
  End,
  Empty,
  Text,
  Comment,
  CData,
  Declaration,
  ProcessingInstruction,
  DocType,
  Eof,
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  std::string_view name;     // Start, End, Empty
  std::string_view content;  // Text: the trimmed raw run; Start, Empty: the attributes' text
};

class XmlReader {
 public:
  explicit XmlReader(std::string_view text, ByteBudget* budget = nullptr);
  ~XmlReader();
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  std::expected<XmlEvent, XmlError> next();

 private:
  std::expected<XmlEvent, XmlError> fail(std::string message);
  std::expected<XmlEvent, XmlError> read_markup();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;  // names of the open start tags
  ByteBudget* budget_;
  std::size_t depth_paid_ = 0;  // deepest nesting whose room was taken from budget_
  bool failed_ = false;
};

// One attribute of a start or empty tag, its value raw.
struct XmlAttribute {
  std::string_view key;
  std::string_view value;
};

// Walks the attributes' text of a Start or Empty event. An attribute that cannot
// be read (no "=", no quoted value) is passed over; reading goes on after it.
class XmlAttributes {
 public:
  explicit XmlAttributes(std::string_view text) : text_(text) {}
  // The next attribute, or false at the end.
  bool next(XmlAttribute& out);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The text with entities and character references replaced.
std::expected<std::string, XmlError> xml_unescape(std::string_view raw);

}  // namespace trovia::idx_store::content_extraction
