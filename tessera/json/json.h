// The engine's JSON kit: a strict reader that keeps line and column, a DOM,
// record-reading helpers with the serde-style error texts the engine's files
// quote, and a compact / pretty writer. Used by the engine (meta.json, the
// schema, .managed.json, file footers, pre-tokenized values) and by the program
// (preference.json, the walk progress file). It depends on nothing else of the engine.
//
//   #include "tessera/json/json.h"
//   namespace json = tessera::json;
//
//   auto doc = json::parse(text);                  // json::Result<json::Value>
//   if (!doc) return doc.error().to_string();      // "trailing characters at line 3 column 2"
//
//   std::optional<std::uint32_t> major;            // a record, read as the text goes
//   auto version = json::read_text(text, [&](json::Cursor& in) {
//     return json::read_record(in, {"struct Version"},
//                              {{"major", json::Presence::Required, json::into(major, json::read_u32)}});
//   });                                            // "missing field `major` at line 1 column 2"
//
//   json::Writer w(json::Style::Pretty);
//   w.begin_object(); w.key("major"); w.u64(0); w.end_object();
//   std::string out = w.take();                    // "{\n  \"major\": 0\n}"
#pragma once

#include "tessera/json/decode.h"
#include "tessera/json/error.h"
#include "tessera/json/reader.h"
#include "tessera/json/record.h"
#include "tessera/json/utf8.h"
#include "tessera/json/value.h"
#include "tessera/json/writer.h"
