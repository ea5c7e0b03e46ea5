/*
 * Checks an XML pull reader and its two helpers against tables of input and expected output.
 * events_of drains a reader into flat strings, so a whole parse compares as one list that ends in
 * an eof line or in "error". Entity decoding and attribute scanning are tested apart, because the
 * reader hands out text and attributes still in their raw form.
 */
#include "src/idx_store/content_extraction/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trovia::idx_store::content_extraction {
namespace {

// The events of a text as "kind:name:content" lines, or "error" at the end.
std::vector<std::string> events_of(std::string_view xml) {
  // Indexed by the numeric value of XmlEventKind, so the order here must follow that enum; a kind
  // added in the middle would shift the labels after it.
  static const char* kNames[] = {"start", "end", "empty", "text", "comment", "cdata", "decl", "pi", "doctype", "eof"};
  std::vector<std::string> out;
  XmlReader reader(xml);
  for (;;) {
    auto event = reader.next();
    // Events before the error stay in the list, so a row also pins how far the reader got:
    // "<a><b></a></b>" gives both starts, then "error".
    if (!event) {
      out.push_back("error");
      return out;
    }
    out.push_back(std::string(kNames[static_cast<int>(event->kind)]) + ":" + std::string(event->name) + ":" +
                  std::string(event->content));
    if (event->kind == XmlEventKind::Eof) return out;
  }
}

using Events = std::vector<std::string>;

TEST(XmlReader, Events) {
  struct Row {
    std::string xml;
    Events events;
  };
  // Text loses its outer whitespace, and text of whitespace alone gives no event, while a comment
  // keeps its spaces. A leading BOM is skipped.
  const Row rows[] = {
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a x='1'> hi\n there <b/></a >",
       {"decl::xml version=\"1.0\"", "start:a: x='1'", "text::hi\n there", "empty:b:", "end:a:", "eof::"}},
      {"<a>  \t\r\n  </a>", {"start:a:", "end:a:", "eof::"}},
      {"<a><!-- - -- --><![CDATA[<x>]]><?pi go?></a>",
       {"start:a:", "comment:: - -- ", "cdata::<x>", "pi::pi go", "end:a:", "eof::"}},
      {"<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>", {"doctype::DOCTYPE a [<!ENTITY e \"boom\">]", "start:a:", "text::&e;", "end:a:", "eof::"}},
      {"<a t=\"x>y\">v</a>", {"start:a: t=\"x>y\"", "text::v", "end:a:", "eof::"}},
      {"<a><b></a></b>", {"start:a:", "start:b:", "error"}},
      {"</a>", {"error"}},
      {"<a><b", {"start:a:", "error"}},
      {"<a><!-- open", {"start:a:", "error"}},
      {"<>", {"error"}},
      {"", {"eof::"}},
  };
  for (const Row& row : rows) EXPECT_EQ(events_of(row.xml), row.events) << row.xml;
}

TEST(XmlReader, UnescapeAndAttributes) {
  struct Row {
    const char* raw;
    const char* text;  // nullptr: an error
  };
  // References may be decimal or lower-case hex. Zero, a surrogate such as D800 and values past
  // 10FFFF are errors.
  const Row rows[] = {
      {"a &amp; b", "a & b"},      {"&lt;&gt;&apos;&quot;", "<>'\""}, {"&#x4E2D;&#25991;", "中文"},
      {"&#X41;", nullptr},         {"&nbsp;", nullptr},               {"&amp", nullptr},
      {"&#0;", nullptr},           {"&#xD800;", nullptr},             {"&#x110000;", nullptr},
      {"&#;", nullptr},            {"plain", "plain"},
  };
  for (const Row& row : rows) {
    auto text = xml_unescape(row.raw);
    if (row.text == nullptr) {
      EXPECT_FALSE(text.has_value()) << row.raw;
    } else {
      ASSERT_TRUE(text.has_value()) << row.raw;
      EXPECT_EQ(*text, row.text);
    }
  }

  // A malformed attribute is skipped without ending the scan: "broken" and the unquoted x drop
  // out, yet y after them is found.
  XmlAttributes attributes(R"( r="A1" broken t = 's' x=unquoted y="2")");
  std::vector<std::string> seen;
  XmlAttribute attribute;
  while (attributes.next(attribute)) seen.push_back(std::string(attribute.key) + "=" + std::string(attribute.value));
  EXPECT_EQ(seen, (std::vector<std::string>{"r=A1", "t=s", "y=2"}));
}

}  // namespace
}  // namespace trovia::idx_store::content_extraction
