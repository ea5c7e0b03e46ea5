/*
 * Pins down how index metadata is turned into JSON and back, first on plain text and then through
 * a directory. The text helpers splice fragments into an otherwise valid document, so that a table
 * row can concentrate on the part it tests. parse gives untracked metas, while load_metas reads
 * meta.json, checks that it is UTF-8, decodes it and registers its segments in an inventory;
 * save_metas goes the other way. A fixture does this in a real folder, and an in-memory directory
 * serves the mutation test, which loads thousands of altered texts.
 */
#include "tessera/index/index_meta.h"

#include <gtest/gtest.h>

#include <random>

#include "tessera/core/debug_fmt.h"
#include "tessera/directory/mmap_directory.h"
#include "tessera/index/save_metas.h"
#include "tessera/log/log.h"
#include "test_support.h"

namespace tessera::index {
namespace {

constexpr std::string_view kId = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3";
constexpr std::string_view kId2 = "ffeeddcc-bbaa-4998-8877-665544332211";
// JSON text that is spliced in unquoted as the value of "schema"; it has one facet field, "n",
// which the sort_by_field cases refer to.
constexpr std::string_view kSchema = R"([{"name": "n", "type": "facet", "options": {"stored": true}}])";

// segments must be a complete JSON value. extra lands right after the opstamp, so it is either
// empty or starts with a comma, as in `, "payload": 1`. Doubled braces are fmt escapes for literal
// ones.
std::string meta_text(std::string_view segments, std::string_view extra = "") {
  return fmt::format(R"({{"index_settings": {{"docstore_compression": "none"}}, "segments": {}, "schema": {}, "opstamp": 7{}}})",
                     segments, kSchema, extra);
}

// Takes no inventory, so the table tests can look at decoding alone, without any segment being
// registered.
json::Result<UntrackedIndexMeta> parse(std::string_view text) { return parse_index_meta_json(text); }

TEST(IndexMetaTest, WritesSegmentsDeletesAndPayload) {
  SegmentMetaInventory inventory;
  IndexMeta meta = IndexMeta::with_schema(testing::file_index_schema());
  meta.index_settings.sort_by_field = IndexSortByField{"is_dir", Order::Desc};
  meta.index_settings.docstore_compression = store::Compressor::None;
  meta.segments.push_back(inventory.track(InnerSegmentMeta::make(*SegmentId::parse(kId), 10, DeleteMeta{3, 41}, true)));
  // 4294967295 is 2^32 - 1, the largest max_doc a u32 holds; it must not come out negative or
  // rounded.
  meta.segments.push_back(inventory.track(InnerSegmentMeta::make(*SegmentId::parse(kId2), 4294967295u, std::nullopt, false)));
  // 2^64 - 1. A double is exact only up to 2^53, so this value would change if the opstamp passed
  // through floating point in either direction.
  meta.opstamp = 18446744073709551615ull;
  // Mixes characters that need escaping (quotes, backslash, newline) with Chinese text, which the
  // expected output keeps as plain UTF-8.
  meta.payload = "say \"hi\" \\ 中文\n";
  auto text = write_index_meta_json(meta);
  ASSERT_TRUE(text);
  // Compares the layout up to the opening bracket of the schema; the schema entries are covered by
  // the round trip below. The two-space indent and the key order are part of what is fixed here.
  // Absent deletes are written as an explicit null, and the true given to make for the first
  // segment leaves no trace in the text.
  EXPECT_TRUE(text->starts_with(R"({
  "index_settings": {
    "sort_by_field": {
      "field": "is_dir",
      "order": "Desc"
    },
    "docstore_compression": "none"
  },
  "segments": [
    {
      "segment_id": "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3",
      "max_doc": 10,
      "deletes": {
        "num_deleted_docs": 3,
        "opstamp": 41
      }
    },
    {
      "segment_id": "ffeeddcc-bbaa-4998-8877-665544332211",
      "max_doc": 4294967295,
      "deletes": null
    }
  ],
  "schema": [
)")) << *text;
  // The tail is checked apart from the head, which keeps the schema entries out of the literal.
  EXPECT_TRUE(text->ends_with("  ],\n  \"opstamp\": 18446744073709551615,\n  \"payload\": \"say \\\"hi\\\" \\\\ 中文\\n\"\n}"))
      << *text;

  // A fresh inventory, so that the live count of 2 below can come only from loading and not from
  // the two segments tracked above.
  SegmentMetaInventory other;
  auto back = load_metas_segments(*text, other);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->index_settings, meta.index_settings);
  EXPECT_TRUE(back->schema == meta.schema);
  EXPECT_EQ(back->opstamp, meta.opstamp);
  EXPECT_EQ(back->payload, meta.payload);
  ASSERT_EQ(back->segments.size(), 2u);
  EXPECT_EQ(back->segments[0].inner(), meta.segments[0].inner());
  EXPECT_EQ(back->segments[1].inner(), meta.segments[1].inner());
  EXPECT_FALSE(back->segments[0].include_temp_doc_store());  // never read from the file
  EXPECT_EQ(other.num_live(), 2u);
  // Writing the loaded metas again must give the same bytes, which also catches a field that is
  // read wrongly but not compared above.
  EXPECT_EQ(write_index_meta_json(*back), text);
}

TEST(IndexMetaTest, RefusesToWriteTextThatIsNotUtf8) {
  IndexMeta meta = IndexMeta::with_schema(testing::file_index_schema());
  // The byte 0xFF occurs nowhere in valid UTF-8, so the payload cannot be put into a JSON string.
  // The writer has to report an error instead of replacing the byte.
  meta.payload = std::string("bad \xFF byte");
  auto text = write_index_meta_json(meta);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), IoErrorKind::InvalidData);
}

TEST(IndexMetaTest, AcceptedForms) {
  // Holds the input and the values expected from it; compression and payload are listed because
  // several rows test their defaults.
  struct Case {
    std::string text;
    std::size_t segments;
    store::Compressor compression;
    std::optional<std::string> payload;
  };
  // A minimal segment with its keys in the usual order. One row below uses it twice and expects 2
  // segments: decoding does not merge equal ids.
  const std::string seg = fmt::format(R"({{"segment_id": "{}", "max_doc": 1, "deletes": null}})", kId);
  // In the positional rows the order is segments, index_settings, schema, opstamp, payload. A
  // settings array holds the sort field and then the compression, so [null] means no sort field
  // and the default lz4. A segment array holds id, max_doc and deletes, so [0, 5] is 0 deleted
  // docs at opstamp 5. An enum value may be written as a string or as a map with a null value,
  // such as {"brotli": null}.
  const Case cases[] = {
      {meta_text("[]"), 0, store::Compressor::None, std::nullopt},
      // reordered and unknown keys
      {fmt::format(R"({{"opstamp": 1, "x": {{"y": [1, 2]}}, "schema": {}, "segments": [{{"max_doc": 3, "deletes": {{"opstamp": 2, "num_deleted_docs": 1}}, "other": null, "segment_id": "{}"}}]}})",
                   kSchema, kId),
       1, store::Compressor::Lz4, std::nullopt},
      // index_settings missing or without compression: lz4
      {fmt::format(R"({{"segments": [], "schema": {}, "opstamp": 0, "index_settings": {{}}}})", kSchema), 0,
       store::Compressor::Lz4, std::nullopt},
      {fmt::format(R"({{"segments": [], "schema": {}, "opstamp": 0, "index_settings": {{"docstore_compression": {{"brotli": null}}}}}})", kSchema), 0,
       store::Compressor::Brotli, std::nullopt},
      {fmt::format(R"({{"segments": [], "schema": {}, "opstamp": 0, "index_settings": {{"sort_by_field": null, "docstore_compression": "snappy"}}}})", kSchema), 0,
       store::Compressor::Snappy, std::nullopt},
      {meta_text("[" + seg + "]", R"(, "payload": null)"), 1, store::Compressor::None, std::nullopt},
      {meta_text("[" + seg + "," + seg + "]", R"(, "payload": "p")"), 2, store::Compressor::None, "p"},
      // a segment without deletes key; max_doc at the top of u32
      {meta_text(fmt::format(R"([{{"segment_id": "{}", "max_doc": 4294967295}}])", kId)), 1, store::Compressor::None, std::nullopt},
      // positional records
      {fmt::format(R"([[["{}", 1, [0, 5]]], [null], {}, 3, "p"])", kId, kSchema), 1, store::Compressor::Lz4, "p"},
      {fmt::format(R"([[], [{{"field": "n", "order": {{"Asc": null}}}}, "none"], {}, 3, null])", kSchema), 0, store::Compressor::None, std::nullopt},
      {"  \r\n\t" + meta_text("[]") + " \n\n", 0, store::Compressor::None, std::nullopt},
  };
  // The input is added to each message because the rows have no names; without it a failure would
  // not tell which row it belongs to.
  for (const Case& c : cases) {
    auto meta = parse(c.text);
    ASSERT_TRUE(meta) << c.text << "\n" << meta.error().to_string();
    EXPECT_EQ(meta->segments.size(), c.segments) << c.text;
    EXPECT_EQ(meta->index_settings.docstore_compression, c.compression) << c.text;
    EXPECT_EQ(meta->payload, c.payload) << c.text;
  }
}

TEST(IndexMetaTest, SortByFieldAndDeletesRead) {
  // "order" stands before "field" here, so the values must be matched by key and not by position.
  // The 3 deleted docs stay within the max_doc of 9.
  auto meta = parse(fmt::format(
      R"({{"index_settings": {{"sort_by_field": {{"order": "Desc", "field": "n"}}}}, "segments": [{{"segment_id": "{}", "max_doc": 9, "deletes": {{"num_deleted_docs": 3, "opstamp": 41}}}}], "schema": {}, "opstamp": 0}})",
      kId, kSchema));
  ASSERT_TRUE(meta) << meta.error().to_string();
  EXPECT_EQ(meta->index_settings.sort_by_field, (IndexSortByField{"n", Order::Desc}));
  ASSERT_EQ(meta->segments.size(), 1u);
  EXPECT_EQ(meta->segments[0].deletes, (DeleteMeta{3, 41}));
}

TEST(IndexMetaTest, Refusals) {
  // message is only the beginning of the expected error, so a row need not spell out text that may
  // follow it.
  struct Case {
    std::string text;
    std::string_view message;
  };
  // Wraps a list of keys into a one-segment array. In the format string `{{` and `}}` give literal
  // braces around the `{}` placeholder, so the body `"max_doc": 1` becomes `[{"max_doc": 1}]`.
  // Braces inside the body are left alone, since fmt does not scan its arguments.
  auto seg = [](std::string_view body) { return meta_text(fmt::format("[{{{}}}]", body)); };
  const std::string id = fmt::format(R"("segment_id": "{}")", kId);
  // Limits are tested one step outside the range. 4294967296 is 2^32 and is refused as an integer
  // too big for u32, but 18446744073709551616 is 2^64, no longer fits any integer and is reported
  // as floating point. Defaults depend on the form: a keyed document may omit index_settings or
  // payload, while null settings are refused and an array must hold all 5 elements. Array elements
  // are decoded from left to right, so the three-element row fails on its null settings before its
  // length is noticed.
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"   \n ", "EOF while parsing a value"},
      {"\"x\"", "invalid type: string \"x\", expected struct UntrackedIndexMeta"},
      {meta_text("[]") + "{}", "trailing characters"},
      {meta_text("[]", R"(, "opstamp": 8)"), "duplicate field `opstamp`"},
      {fmt::format(R"({{"schema": {}, "opstamp": 0}})", kSchema), "missing field `segments`"},
      {R"({"segments": [], "opstamp": 0})", "missing field `schema`"},
      {fmt::format(R"({{"segments": [], "schema": {}}})", kSchema), "missing field `opstamp`"},
      {meta_text("[]", R"(, "payload": 1)"), "invalid type: integer `1`, expected a string"},
      {fmt::format(R"({{"segments": [], "schema": {}, "opstamp": -1}})", kSchema), "invalid value: integer `-1`, expected u64"},
      {fmt::format(R"({{"segments": [], "schema": {}, "opstamp": 1.5}})", kSchema), "invalid type: floating point `1.5`, expected u64"},
      {fmt::format(R"({{"segments": [], "schema": {}, "opstamp": 18446744073709551616}})", kSchema),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {seg(id + R"(, "max_doc": 4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {seg(id + R"(, "max_doc": -1)"), "invalid value: integer `-1`, expected u32"},
      {seg(R"("max_doc": 1)"), "missing field `segment_id`"},
      {seg(id), "missing field `max_doc`"},
      {seg(id + R"(, "max_doc": 1, "max_doc": 2)"), "duplicate field `max_doc`"},
      {seg(id + R"(, "max_doc": 1, "deletes": {"opstamp": 1})"), "missing field `num_deleted_docs`"},
      {seg(id + R"(, "max_doc": 1, "deletes": {"num_deleted_docs": 1})"), "missing field `opstamp`"},
      {seg(id + R"(, "max_doc": 1, "deletes": {"num_deleted_docs": 4294967296, "opstamp": 1})"),
       "invalid value: integer `4294967296`, expected u32"},
      {seg(id + R"(, "max_doc": 2, "deletes": {"num_deleted_docs": 3, "opstamp": 1})"), "num_deleted_docs 3 exceeds max_doc 2"},
      {seg(id + R"(, "max_doc": 1, "deletes": 5)"), "invalid type: integer `5`, expected struct DeleteMeta"},
      {seg(R"("segment_id": 5, "max_doc": 1)"), "invalid type: integer `5`, expected a UUID string"},
      {seg(R"("segment_id": "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2dz", "max_doc": 1)"), "UUID parsing failed: invalid character"},
      {seg(R"("segment_id": "0a1b", "max_doc": 1)"), "UUID parsing failed: invalid length"},
      {meta_text("{}"), "invalid type: map, expected a sequence"},
      {meta_text("[5]"), "invalid type: integer `5`, expected struct InnerSegmentMeta"},
      {meta_text(fmt::format(R"([["{}", 1]])", kId)), "invalid length 2, expected struct InnerSegmentMeta with 3 elements"},
      {meta_text(fmt::format(R"([["{}", 1, null, 4]])", kId)), "invalid length 4, expected struct InnerSegmentMeta with 3 elements"},
      {fmt::format(R"({{"index_settings": {{"docstore_compression": "zstd"}}, "segments": [], "schema": {}, "opstamp": 0}})", kSchema),
       "unknown variant `zstd`, expected one of `none`, `lz4`, `brotli`, `snappy`"},
      {fmt::format(R"({{"index_settings": {{"docstore_compression": 1}}, "segments": [], "schema": {}, "opstamp": 0}})", kSchema),
       "invalid type: integer `1`, expected string or map"},
      {fmt::format(R"({{"index_settings": [], "segments": [], "schema": {}, "opstamp": 0}})", kSchema),
       "invalid length 0, expected struct IndexSettings with 2 elements"},
      {fmt::format(R"({{"index_settings": 3, "segments": [], "schema": {}, "opstamp": 0}})", kSchema),
       "invalid type: integer `3`, expected struct IndexSettings"},
      {fmt::format(R"({{"index_settings": {{"sort_by_field": {{"field": "n", "order": "asc"}}}}, "segments": [], "schema": {}, "opstamp": 0}})", kSchema),
       "unknown variant `asc`, expected `Asc` or `Desc`"},
      {fmt::format(R"({{"index_settings": {{"sort_by_field": {{"field": "n"}}}}, "segments": [], "schema": {}, "opstamp": 0}})", kSchema),
       "missing field `order`"},
      {fmt::format(R"({{"index_settings": {{"sort_by_field": ["n"]}}, "segments": [], "schema": {}, "opstamp": 0}})", kSchema),
       "invalid length 1, expected struct IndexSortByField with 2 elements"},
      {fmt::format(R"([[], null, {}, 3])", kSchema), "invalid type: null, expected struct IndexSettings"},
      {fmt::format(R"([[], null, {}])", kSchema), "invalid type: null, expected struct IndexSettings"},
      {fmt::format(R"([[], [null], {}, 3])", kSchema), "invalid length 4, expected struct UntrackedIndexMeta with 5 elements"},
      {fmt::format(R"([[], ["lz4"], {}, 3, null])", kSchema), "invalid type: string \"lz4\", expected struct IndexSortByField"},
      {R"({"segments": [], "schema": [{"name": "a", "type": "TEXT", "options": {}}], "opstamp": 0})",
       "unknown variant `TEXT`, expected one of `text`, `u64`, `i64`, `f64`, `date`, `facet`, `bytes`, `json_object`"},
  };
  for (const Case& c : cases) {
    auto meta = parse(c.text);
    ASSERT_FALSE(meta) << c.text;
    EXPECT_TRUE(meta.error().message().starts_with(c.message)) << c.text << "\n" << meta.error().message();
  }
}

// meta.json with `note` under every record it has: the top level, the settings, the
// sort field, a segment, its deletes, two field entries (one with "options" before
// "type"), their options and an indexing object.
std::string meta_with_notes(std::string_view note) {
  // `{0}` is the note and appears ten times, `{1}` is the segment id. The note is inserted as raw
  // JSON, so a string note must bring its own quotes. The second field has its options before its
  // type, so they turn up before the reader knows what kind of field they belong to.
  return fmt::format(
      R"({{"note": {0}, "index_settings": {{"note": {0}, "sort_by_field": {{"note": {0}, "field": "t", "order": "Asc"}}, "docstore_compression": "none"}},
 "segments": [{{"note": {0}, "segment_id": "{1}", "max_doc": 3, "deletes": {{"note": {0}, "num_deleted_docs": 1, "opstamp": 2}}}}],
 "schema": [{{"note": {0}, "name": "t", "type": "text", "options": {{"note": {0}, "indexing": {{"note": {0}, "record": "basic", "fieldnorms": true, "tokenizer": "default"}}, "stored": true}}}},
            {{"options": {{"note": {0}, "stored": true}}, "note": {0}, "type": "facet", "name": "f"}}],
 "opstamp": 7}})",
      note, kId);
}

// A skipped key's value need only be well-formed JSON: a number beyond a double or
// a lone surrogate escape there does not fail the file (which would have the index
// rebuilt), while the same values under keys that are read keep their errors.
TEST(IndexMetaTest, SkippedValuesAreNotConverted) {
  for (std::string_view note : {"1e400", "-1e400", R"("\ud800")", R"("\udfff\ud800x")", R"([1e999, {"\ud800": "\udc00"}])"}) {
    auto meta = parse(meta_with_notes(note));
    ASSERT_TRUE(meta) << note << ": " << meta.error().to_string();
    EXPECT_EQ(meta->index_settings.sort_by_field, (IndexSortByField{"t", Order::Asc})) << note;
    EXPECT_EQ(meta->index_settings.docstore_compression, store::Compressor::None) << note;
    ASSERT_EQ(meta->segments.size(), 1u) << note;
    EXPECT_EQ(meta->segments[0].deletes, (DeleteMeta{1, 2})) << note;
    // Both fields must survive, including the one whose options came first.
    EXPECT_EQ(meta->schema.num_fields(), 2u) << note;
    EXPECT_EQ(meta->opstamp, 7u) << note;
  }
  // The first three rows put such values under keys that are read: payload, opstamp and the sort
  // field name. The last three put broken JSON under a skipped key, which shows that skipping
  // still checks the grammar.
  const std::pair<std::string, std::string_view> refused[] = {
      {meta_text("[]", R"(, "payload": "\ud800")"), "unexpected end of hex escape"},
      {fmt::format(R"({{"segments": [], "schema": {}, "opstamp": 1e400}})", kSchema), "number out of range"},
      {fmt::format(R"({{"index_settings": {{"sort_by_field": {{"field": "\udc00", "order": "Asc"}}}}, "segments": [], "schema": {}, "opstamp": 0}})", kSchema),
       "lone leading surrogate in hex escape"},
      {meta_with_notes("1e"), "invalid number"},
      {meta_with_notes(R"("\u12")"), "invalid escape"},
      {meta_with_notes("[1,]"), "trailing comma"},
  };
  for (const auto& [text, message] : refused) {
    auto meta = parse(text);
    ASSERT_FALSE(meta) << text;
    EXPECT_TRUE(meta.error().message().starts_with(message)) << text << "\n" << meta.error().to_string();
  }
}

// Runs load_metas and save_metas against a memory-mapped directory in a temporary folder. dir_ is
// declared after tmp_ and so is destroyed before it.
class LoadMetasTest : public ::testing::Test {
 protected:
  // The directory is opened here and not in a constructor because ASSERT_TRUE needs a void
  // function to return from. dir_ is a pointer so that it can stay empty until the open has
  // succeeded.
  void SetUp() override {
    auto dir = directory::open_mmap_directory(tmp_.path());
    ASSERT_TRUE(dir);
    dir_ = std::make_unique<directory::MmapDirectory>(std::move(*dir));
  }
  // Writes the bytes with plain file access, so content may be anything, even invalid UTF-8, and
  // then reads them through the directory. Segments go into the fixture's inventory, whose count a
  // test can check afterwards.
  Result<IndexMeta> load(std::string_view content) {
    testing::write_file((tmp_.path() / "meta.json"), content);
    return load_metas(*dir_, inventory_);
  }
  testing::TempDir tmp_;
  std::unique_ptr<directory::MmapDirectory> dir_;
  SegmentMetaInventory inventory_;
};

TEST_F(LoadMetasTest, MissingFileIsOpenReadError) {
  // Nothing has been written to the folder yet, so the read itself fails and no decoding takes
  // place.
  auto r = load_metas(*dir_, inventory_);
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind(), TesseraError::Kind::OpenReadError);
  EXPECT_EQ(r.error().open_read_error()->kind, OpenReadError::Kind::FileDoesNotExist);
  EXPECT_EQ(r.error().open_read_error()->path.filename(), "meta.json");
}

TEST_F(LoadMetasTest, NotUtf8IsDataCorruptionWithAnErrorLine) {
  // The capture has to exist before the load, or the error line would be missed.
  log::ScopedCapture capture;
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte (0x80 to 0xBF). The UTF-8
  // check comes before JSON decoding, so the comment names the encoding and not a syntax error.
  auto r = load(std::string("{\"segments\": \"\xC3\x28\"}"));
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind(), TesseraError::Kind::DataCorruption);
  EXPECT_EQ(r.error().data_corruption()->comment, "Meta file does not contain valid utf8 file.");
  EXPECT_EQ(r.error().data_corruption()->filepath, std::filesystem::path("meta.json"));
  auto lines = capture.appender().lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Error);
  EXPECT_EQ(lines[0].target, "tessera::core::index");
  EXPECT_EQ(lines[0].message, "Meta data is not valid utf8.");
}

TEST_F(LoadMetasTest, UndecodableIsDataCorruptionWithErrorAndContent) {
  // The line break in the content makes the reported position meaningful. A missing key is noticed
  // at the closing brace, which is character 14 of the second line. The comment then repeats the
  // whole content in quoted form, with its quotes and line break escaped.
  const std::string content = "{\"segments\": [],\n \"opstamp\": 0}";
  auto r = load(content);
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind(), TesseraError::Kind::DataCorruption);
  EXPECT_EQ(r.error().data_corruption()->comment,
            "Meta file cannot be deserialized. Error(\"missing field `schema`\", line: 2, column: 14). Content: "
            "\"{\\\"segments\\\": [],\\n \\\"opstamp\\\": 0}\"");
  EXPECT_EQ(inventory_.num_live(), 0u);

  // A file of white space exists and is valid UTF-8, so it gets as far as the JSON reader and
  // fails there with EOF.
  auto blank = load("  \n");
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().data_corruption()->comment.starts_with("Meta file cannot be deserialized. Error(\"EOF"));

  // Nothing of a file that fails late is registered.
  auto late = load(meta_text(fmt::format(R"([{{"segment_id": "{}", "max_doc": 1}}])", kId), R"(, "opstamp": 1)"));
  // The segment in this text is complete; the second opstamp after it is what fails the load. No
  // segment may remain live in the inventory after that.
  ASSERT_FALSE(late);
  EXPECT_EQ(inventory_.num_live(), 0u);
}

TEST_F(LoadMetasTest, SkippedValuesOutOfRangeDoNotCorruptTheFile) {
  auto r = load(meta_with_notes("1e400"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->segments.size(), 1u);
  // The surrogate is written as an ASCII escape, so the file passes the UTF-8 check and only the
  // JSON reader could object to it.
  auto lone = load(meta_with_notes(R"("\ud800")"));
  ASSERT_TRUE(lone) << lone.error().message();
}

TEST_F(LoadMetasTest, RegistersSegments) {
  auto r = load(meta_text(fmt::format(R"([{{"segment_id": "{}", "max_doc": 1}}, {{"segment_id": "{}", "max_doc": 2}}])", kId, kId2)));
  ASSERT_TRUE(r) << r.error().message();
  // r still holds both segments when the live count is taken.
  EXPECT_EQ(inventory_.num_live(), 2u);
  EXPECT_EQ(r->segments[0].id().uuid_string(), kId);
  EXPECT_EQ(r->segments[1].max_doc(), 2u);
}

TEST_F(LoadMetasTest, SaveMetasWritesPrettyTextAndLogs) {
  log::ScopedCapture capture;
  IndexMeta meta = IndexMeta::with_schema(testing::file_index_schema());
  meta.opstamp = 5;
  ASSERT_TRUE(save_metas(meta, *dir_));
  const std::string written = testing::read_file((tmp_.path() / "meta.json"));
  // The file is the text of write_index_meta_json plus one newline, which that function does not
  // add itself.
  EXPECT_EQ(written, *write_index_meta_json(meta) + "\n");
  std::vector<log::CaptureAppender::Line> lines;
  // Other targets may log during the save, so their lines are dropped before counting; the order
  // of the remaining ones is kept.
  for (auto& line : capture.appender().lines())
    if (line.target == "tessera::indexer::segment_updater") lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].target, "tessera::indexer::segment_updater");
  EXPECT_EQ(lines[0].message, "save metas");
  EXPECT_EQ(lines[1].level, log::Level::Debug);
  // The debug line carries the text in quoted form and without the final newline of the file.
  EXPECT_EQ(lines[1].message, "Saved metas " + core::debug_quoted(*write_index_meta_json(meta)));

  // A record that cannot be written leaves the previous file alone.
  meta.payload = std::string("\xFF");
  auto failed = save_metas(meta, *dir_);
  ASSERT_FALSE(failed);
  // The encoding error of write_index_meta_json arrives here as kind IoError. Comparing with the
  // earlier content shows that the file was neither emptied nor partly overwritten.
  EXPECT_EQ(failed.error().kind(), TesseraError::Kind::IoError);
  EXPECT_EQ(testing::read_file((tmp_.path() / "meta.json")), written);
}

// A directory holding one meta.json in memory; everything else is refused.
class OneFileDirectory final : public directory::Directory {
 public:
  // Public so that a test can swap the text between loads without touching the disk.
  std::string content;
  // Copies the content as well, so a clone keeps the text it was made with when the original is
  // changed later.
  std::unique_ptr<Directory> box_clone() const override { return std::make_unique<OneFileDirectory>(*this); }
  void fmt(std::string& out) const override { out += "OneFileDirectory"; }
  // Refuses even meta.json; atomic_read is the one way to get at the content.
  std::expected<std::shared_ptr<const directory::FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& p) const override {
    return std::unexpected(OpenReadError::file_does_not_exist(p));
  }
  std::expected<void, directory::DeleteError> delete_file(const std::filesystem::path& p) const override {
    return std::unexpected(directory::DeleteError::file_does_not_exist(p));
  }
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& p) const override { return p == "meta.json"; }
  std::expected<directory::WritePtr, OpenWriteError> open_write(const std::filesystem::path& p) const override {
    return std::unexpected(OpenWriteError::file_already_exists(p));
  }
  // Returns a fresh copy of the bytes, unchecked, so text that is not UTF-8 reaches the loader as
  // it is.
  std::expected<std::vector<std::uint8_t>, OpenReadError> atomic_read(const std::filesystem::path& p) const override {
    if (p != "meta.json") return std::unexpected(OpenReadError::file_does_not_exist(p));
    return std::vector<std::uint8_t>(content.begin(), content.end());
  }
  // Fails for each path, which the mutation test uses to see how a refused first save is reported.
  IoResult<void> atomic_write(const std::filesystem::path&, std::span<const std::uint8_t>) const override {
    return std::unexpected(IoError::other("read-only"));
  }
  IoResult<void> sync_directory() const override { return {}; }
  // Reports the lock as held, so an operation that needs one cannot go ahead on this directory.
  std::expected<directory::DirectoryLock, LockError> acquire_lock(const directory::LockSpec&) const override {
    return std::unexpected(LockError::lock_busy());
  }
  Result<directory::WatchHandle> watch(directory::WatchCallback) const override {
    return std::unexpected(TesseraError::system_error("no watching"));
  }
};

// Mutations of a real meta.json never crash the reader and always give metas or
// DataCorruption.
TEST(LoadMetasFuzzTest, MutatedFilesGiveMetasOrDataCorruption) {
  // Kept apart from the inventory used for loading, so the segments of the sample are not mixed
  // with those of the mutated texts.
  SegmentMetaInventory source;
  IndexMeta meta = IndexMeta::with_schema(testing::file_index_schema());
  meta.segments.push_back(source.track(InnerSegmentMeta::make(*SegmentId::parse(kId), 10, DeleteMeta{3, 41}, false)));
  meta.segments.push_back(source.track(InnerSegmentMeta::make(*SegmentId::parse(kId2), 7, std::nullopt, false)));
  meta.payload = "commit";
  // Ends in a newline just as a saved file does, so the mutations can hit that byte too.
  const std::string original = *write_index_meta_json(meta) + "\n";
  // JSON punctuation, digits and the letters of true, false and null keep many edits close to
  // valid syntax. The last three bytes break UTF-8 and so aim at the earlier check.
  const std::string alphabet = "{}[]\":,0123456789-.eE \n\\ntrufalsenull\x80\xFF\xC3";

  OneFileDirectory dir;
  SegmentMetaInventory inventory;
  // Replaces the directory's text and goes through the whole of load_metas, so encoding, decoding
  // and registration are all exercised.
  auto load = [&](std::string text) {
    dir.content = std::move(text);
    return load_metas(dir, inventory);
  };
  // A fixed seed gives the same mutations on each run of a build, so a failing round can be
  // repeated.
  std::mt19937 rng(20261215);
  std::size_t ok = 0, corrupt = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = original;
    // 1 to 4 edits per round, each applied to the result of the one before.
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Deleting or truncating can leave nothing, and the modulo by text.size() below would then
    // divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 5) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        // Removes 1 to 8 bytes; erase stops at the end of the text when fewer are left.
        case 1: text.erase(at, 1 + rng() % 8); break;
        case 2: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        // Cuts the text off at the chosen position; position 0 leaves it empty and ends the edits
        // of this round.
        case 3: text.resize(at); break;
        // Repeats a piece of 1 to 40 bytes elsewhere, which can produce duplicate keys or
        // segments. substr returns a separate string, so the insertion does not read from the text
        // it is changing.
        case 4: text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 40)); break;
      }
    }
    auto r = load(text);
    if (r) {
      ++ok;
      continue;
    }
    ++corrupt;
    // Stops at the first other error kind; a mutated text must not show up as, say, a read error.
    ASSERT_EQ(r.error().kind(), TesseraError::Kind::DataCorruption) << r.error().message();
  }
  // Guards against a run in which the mutations had no effect and the check above was never
  // reached.
  EXPECT_GT(corrupt, 0u);
  // A directory that refuses the write fails the first save as IoError.
  auto saved = save_new_metas(testing::file_index_schema(), IndexSettings{}, dir);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), TesseraError::Kind::IoError);
  EXPECT_GT(ok + corrupt, 0u);
  // After all the rounds the same directory and inventory still load the unmodified text, so the
  // failures came from the edits and left nothing behind that blocks a good file.
  EXPECT_TRUE(load(original).has_value());
}

}  // namespace
}  // namespace tessera::index
