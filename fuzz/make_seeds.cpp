// Writes the seed corpus of every fuzz target into the folder it is given, one
// subfolder per target: indexes of a few shapes (a handful of documents, full
// 128-document blocks, many distinct terms) are written through the segment writer
// and committed, and the pieces each target decodes are cut from their files (or
// written by the format's own writer), with the parameters the target reads first.
// The program's decoders get what the program's own writers produce.
// Usage: make_seeds OUT_DIR
#include <unicode/ucnv.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tessera/bitpacker/block_codec.h"
#include "tessera/common/alive_bitset.h"
#include "tessera/common/bitset.h"
#include "tessera/common/vint.h"
#include "tessera/common/write.h"
#include "tessera/directory/composite_file.h"
#include "tessera/index/index.h"
#include "tessera/index/index_meta.h"
#include "tessera/index/save_metas.h"
#include "tessera/index/segment.h"
#include "tessera/index/segment_component.h"
#include "tessera/indexer/segment_writer.h"
#include "tessera/termdict/term_dictionary.h"
#include "tessera/termdict/term_info_store.h"
#include "tessera/termdict/term_streamer.h"
#include "context/assets/embedded_assets.h"
#include "context/config/plugin_config.h"
#include "src/platform/usn_record.h"
#include "src/shell/access_table.h"
#include "src/shell/bridge.h"
#include "src/shell/page_scheme.h"
#include "tessera/json/writer.h"
#include "src/walk_metrics/walk_metrics.h"
#include "tests/trovia/idx_store/content_extraction/document_fixtures.h"
#include "tests/trovia/updater/minisign_signer.h"
#include "tessera/json/value.h"

namespace {

using namespace tessera;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Set once by main before the first seed is written. seed, body and write_index_seeds all build
// their paths from it.
fs::path out_dir;

// Writes one file at out_dir/target/name. The target's folder is created on first use, so a new
// target needs no setup. A seed of the same name is overwritten, but files left by an earlier run
// under other names stay. The name must not contain a slash, because no folder below the target's
// is created.
void seed(const std::string& target, const std::string& name, std::span<const std::uint8_t> bytes) {
  fs::create_directories(out_dir / target);
  std::ofstream(out_dir / target / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// The length comes from the view, so zero bytes inside a binary seed held in a std::string reach
// the file.
void seed(const std::string& target, const std::string& name, std::string_view text) {
  seed(target, name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Ends the run with status 1. Because it does not return, callers use a result right after testing
// it, with no else branch. The scratch index folder stays behind after a failure, and the next run
// clears it before building.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "make_seeds: %s\n", what.c_str());
  std::exit(1);
}

// Copies the slice into a vector of its own, so callers can put parameter bytes in front of it or
// cut ranges from it.
Bytes bytes_of(const directory::FileSlice& slice) {
  auto bytes = slice.read_bytes();
  if (!bytes) fail("cannot read a slice");
  return {bytes->as_span().begin(), bytes->as_span().end()};
}

// The body of a segment file (the managed directory checks and removes the footer);
// the whole file, footer included, seeds the footer target.
directory::FileSlice body(const index::Index& index, const index::SegmentMeta& meta, index::SegmentComponent c,
                          const std::string& shape) {
  // The same relative path is used twice: through the index directory, which hands back the body,
  // and below on the raw file on disk, which still has its footer.
  const fs::path path = index::segment_file_path(meta, c);
  auto file = index.directory().open_read(path);
  if (!file) fail("cannot open " + path.string());
  std::ifstream raw(out_dir / "index" / path, std::ios::binary);
  const Bytes whole{std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>()};
  // Each call also leaves a footer seed, named by the file's extension without its dot and the
  // shape. The substr needs a path that has an extension, since it throws on an empty string.
  seed("footer", path.extension().string().substr(1) + "-" + shape, whole);
  return *file;
}

// Returns the part of a composite file that belongs to one field. A missing field ends the run, so
// each caller must ask for a field that the seed documents really fill.
directory::FileSlice sub_file(const directory::FileSlice& composite, std::uint32_t field) {
  auto file = directory::CompositeFile::open(composite);
  if (!file) fail("not a composite file");
  auto sub = file->open_sub_file(field);
  if (!sub) fail("no sub-file for field " + std::to_string(field));
  return *sub;
}

// The first three fields must keep the order and types of fast_schema in fast_field_fuzz.cpp. That
// target opens the columns by position, as Field(0), Field(1) and Field(2), so a field inserted
// before them would make the fast-field seeds describe the wrong columns.
schema::Schema seed_schema() {
  using namespace schema;
  SchemaBuilder b;
  b.append_field(FieldEntry::new_unchecked("single", FieldType::u64(NumericOptions{.fast = Cardinality::SingleValue})));
  b.append_field(FieldEntry::new_unchecked("multi", FieldType::i64(NumericOptions{.fast = Cardinality::MultiValues})));
  b.append_field(FieldEntry::new_unchecked("bytes", FieldType::bytes(BytesOptions{.fast = true})));
  (void)b.append_text_field("content", TextOptions{TextFieldIndexing{IndexRecordOption::Position, true, "default"}, true});
  return std::move(b).finish();
}
// The position of "content" in seed_schema: it is appended fourth, so its id is 3. Move it there
// and this constant has to follow.
constexpr schema::Field kContent{3};

// One index of the seeds: `num_docs` documents over a vocabulary of `num_words`
// words, every `delete_every`-th document deleted.
struct IndexShape {
  // Becomes the suffix of every seed cut from this index, so two shapes with one name would
  // overwrite each other's files.
  std::string name;
  // Must fit in 16 bits, because the fast-field seed stores it in two bytes.
  std::uint32_t num_docs;
  // The eight common words are there whatever this says, so a value of 8 or less adds nothing.
  std::uint32_t num_words;
  // Must not be 0, or the loop that removes documents would never advance. Counting starts at
  // document 0, so that one is deleted in every shape.
  std::uint32_t delete_every;
};

// Builds one index with a single segment and cuts it up. The order matters: the writer is
// finalized before any segment file is opened, the metas are saved before their JSON is read back,
// and the term dictionary is opened from the terms cut out of the finished segment.
void write_index_seeds(const IndexShape& shape) {
  const std::string& tag = shape.name;
  const fs::path folder = out_dir / "index";
  // Every shape reuses this folder, so what the previous shape or an interrupted run left has to
  // go before a new index is created in it.
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto index = index::create_index_in_dir(folder, seed_schema());
  if (!index) fail(index.error().debug());
  auto segment = index::create_segment(*index);
  if (!segment) fail(segment.error().debug());
  auto writer = indexer::SegmentWriter::for_segment(16'000'000, *segment, index->schema());
  if (!writer) fail(writer.error().debug());
  const std::uint32_t num_docs = shape.num_docs;
  const char* common_words[] = {"alpha", "beta", "gamma", "delta", "search", "file", "index", "trovia"};
  std::vector<std::string> words(std::begin(common_words), std::end(common_words));
  for (std::uint32_t w = static_cast<std::uint32_t>(words.size()); w < shape.num_words; ++w) {
    // The multiplication wraps at 32 bits and spreads the numbers, so the words do not come out in
    // sorted order. For w = 8 the product wraps to 4055616904, which gives "w16904". Two values of
    // w may give the same word, which only makes the vocabulary a little smaller.
    words.push_back("w" + std::to_string(w * 2654435761u % 100'000));
  }
  for (std::uint32_t d = 0; d < num_docs; ++d) {
    schema::Document doc;
    // A distinct value for each document, rising by 7: document 2 stores 17.
    doc.add_u64(schema::Field(0), d * 7 + 3);
    // Documents hold 0, 1 or 2 values in turn, so the multi-valued column has empty ranges as well
    // as filled ones. Document 5 gets 5 and -95, which brings in negative numbers too.
    for (std::uint32_t v = 0; v < d % 3; ++v) doc.add_i64(schema::Field(1), static_cast<std::int64_t>(d) - 100 * v);
    const std::uint8_t raw[] = {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8)};
    // Odd documents store two bytes and even ones an empty value, so neighbouring ranges of the
    // bytes column differ in length.
    doc.add_bytes(schema::Field(2), std::span(raw, d % 2 ? 2 : 0));
    // Every document starts with these two words, so their postings cover the whole segment: with
    // 300 documents that is two full blocks of 128 and a rest of 44.
    std::string text = "search file";
    // Adds two to six words picked by document and position. With the eight common words, document
    // 1 takes indexes 5, 0 and 3, so its text is "search file file alpha delta"; the repeated word
    // gives a term frequency above 1.
    for (std::uint32_t w = 0; w < 2 + d % 5; ++w) text += " " + words[(d * 5 + w * 3) % words.size()];
    doc.add_text(kContent, text);
    if (auto added = writer->add_document({d, std::move(doc)}); !added) fail(added.error().debug());
  }
  // Finalizing consumes the writer, so no document can be added after this point.
  if (auto done = std::move(*writer).finalize(); !done) fail(done.error().debug());
  // The segment was created before its size was known, so the document count is put into its meta
  // here.
  index::SegmentMeta meta = segment->with_max_doc(num_docs).meta();
  meta.untrack_temp_docstore();

  common::BitSet alive = common::BitSet::with_max_full(num_docs);
  // Starts from a full set and clears every delete_every-th id. The "few" shape loses 0, 2 and 4
  // and keeps 1 and 3, so delete_file_fuzz.cpp iterates two ids there. The bitset goes into a seed
  // alone: the metas saved below do not mention any deletes.
  for (std::uint32_t d = 0; d < num_docs; d += shape.delete_every) alive.remove(d);
  common::VecWriter deletes;
  if (!common::write_alive_bitset(alive, deletes)) fail("cannot write the delete file");
  seed("delete_file", "deletes-" + tag, deletes.bytes());

  index::IndexMeta metas;
  metas.index_settings = index->settings();
  metas.segments = {meta};
  metas.schema = index->schema();
  metas.opstamp = num_docs;
  if (auto saved = index::save_metas(metas, index->directory()); !saved) fail(saved.error().debug());
  // Both files are read back from the directory, after save_metas, rather than built here. The
  // leading dot selects the target and is dropped from the seed's name, so ".managed.json" becomes
  // managed_json/managed.json-few.
  for (const char* name : {"meta.json", ".managed.json"}) {
    auto text = index->directory().atomic_read(name);
    if (!text) fail(std::string("cannot read ") + name);
    seed(name[0] == '.' ? "managed_json" : "meta_json", std::string(name[0] == '.' ? "managed.json" : name) + "-" + tag,
         *text);
  }

  using index::SegmentComponent;
  // Postings and positions are composite files too, so the term ranges used further down count
  // from the start of this field's part, not from the start of the file.
  const auto terms = sub_file(body(*index, meta, SegmentComponent::Terms, tag), kContent.field_id());
  const auto postings = sub_file(body(*index, meta, SegmentComponent::Postings, tag), kContent.field_id());
  const auto positions = sub_file(body(*index, meta, SegmentComponent::Positions, tag), kContent.field_id());
  (void)body(*index, meta, SegmentComponent::FieldNorms, tag);
  seed("term_dictionary", "content-" + tag, bytes_of(terms));
  seed("store", "store-" + tag, bytes_of(body(*index, meta, SegmentComponent::Store, tag)));

  // The header that fast_field_fuzz.cpp reads first: an odd mode byte for a composite file, then
  // max_doc in little-endian order. For 300 documents the bytes are 1, 0x2C, 0x01.
  Bytes fast = {1, static_cast<std::uint8_t>(num_docs), static_cast<std::uint8_t>(num_docs >> 8)};
  const Bytes fast_body = bytes_of(body(*index, meta, SegmentComponent::FastFields, tag));
  fast.insert(fast.end(), fast_body.begin(), fast_body.end());
  seed("fast_field", "segment-" + tag, fast);

  auto dict = termdict::TermDictionary::open(terms);
  if (!dict) fail(dict.error().debug());
  // The transducer with the range [b, s] around some of its keys.
  Bytes fst = {3, 1, 'b', 1, 's'};
  fst.insert(fst.end(), dict->fst().bytes().begin(), dict->fst().bytes().end());
  seed("transducer", "content-" + tag, fst);

  // Each term's postings and positions, with the record options of the field.
  auto stream = dict->stream();
  if (!stream) fail(stream.error().debug());
  const Bytes postings_file = bytes_of(postings), positions_file = bytes_of(positions);
  termdict::TermInfoStoreWriter infos;
  while (true) {
    auto more = stream->advance();
    // Two different outcomes are told apart here: an error ends the run, while a false value below
    // means that the terms are used up.
    if (!more) fail(more.error().debug());
    if (!*more) break;
    auto info = stream->value();
    if (!info) fail(info.error().debug());
    // Every term is recorded, also those that get no postings seed below, so the term_info seed
    // describes the whole dictionary.
    if (!infos.write_term_info(*info)) fail("cannot write a term info");
    const std::string term(stream->key().begin(), stream->key().end());
    Bytes input = {2 + 3 * 2};
    // The document frequency as four little-endian bytes: 300 becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<std::uint8_t>(info->doc_freq >> (8 * i)));
    const std::uint64_t len = info->postings_range.size();
    // The length is stored in two bytes, so longer postings must stop the run instead of being
    // written with a truncated length.
    if (len > 0xFFFF) fail("postings too long for a seed");
    input.push_back(static_cast<std::uint8_t>(len));
    input.push_back(static_cast<std::uint8_t>(len >> 8));
    input.insert(input.end(), postings_file.begin() + info->postings_range.start,
                 postings_file.begin() + info->postings_range.end);
    // Positions run from the term's start to the end of the field's data, so those of later terms
    // follow. They carry no length of their own and therefore have to come last.
    input.insert(input.end(), positions_file.begin() + info->positions_range.start, positions_file.end());
    // Every term of the small shapes; of the large one, one in fifty.
    if (num_docs < 1000 || std::hash<std::string>{}(term) % 50 == 0) seed("postings", term + "-" + tag, input);
  }
  seed("term_info", "content-" + tag, infos.serialize_to_vec());
}

// Packs one block at each of several widths, including the two extremes: 0, where all values are
// zero, and 32, where nothing is masked away.
void write_block_seeds() {
  const bitpacker::BlockBitPacker packer;
  for (std::uint32_t num_bits : {0u, 1u, 7u, 19u, 32u}) {
    std::array<std::uint32_t, bitpacker::POSTINGS_BLOCK_LEN> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The mask keeps each value within num_bits. At width 7 the mask is 127 and the first values
      // are 0, 49, 98 and 19. Width 32 needs its own case because shifting a 32-bit 1 by 32 is
      // undefined.
      values[i] = num_bits == 0 ? 0 : static_cast<std::uint32_t>((i * 2654435761u) & (num_bits == 32 ? ~0u : (1u << num_bits) - 1));
    }
    std::array<std::uint8_t, bitpacker::MAX_PACKED_BLOCK_BYTES> packed{};
    const std::size_t n = packer.block_compress(values, packed, num_bits);
    Bytes input = {static_cast<std::uint8_t>(num_bits), 5, 0, 0, 0};
    // The packed array has room for the widest block, so just the n bytes that block_compress
    // reports are copied.
    input.insert(input.end(), packed.begin(), packed.begin() + n);
    // The list follows the block directly and mixes a small number, a larger one and one that does
    // not fit in 32 bits.
    common::vint_append_u64_list(std::vector<std::uint64_t>{1, 300, 1ull << 40}, input);
    seed("block_coding", "bits" + std::to_string(num_bits), input);
  }
}

void write_query_seeds() {
  const char* queries[] = {
      "search file", "+alpha -beta", "\"search file\"~2", "content:delta AND (gamma OR trovia)",
      "size:[10 TO 200}", "delta:>-5", "date:2026-12-15T00:00:00Z", "cat:/a/b", "json.k.v:word^2.5",
      "ratio:1.5e3", "blob:AQID", "NOT x", "*", "name:\"a b\"", "ext:IN [a b c]",
  };
  int i = 0;
  // Seeds are numbered by position, here q0 to q14. Inserting a query in the middle renames the
  // ones after it, so new queries are best added at the end.
  for (const char* q : queries) seed("query_parser", "q" + std::to_string(i++), std::string_view(q));
}

// Enumeration buffers as the volume layer writes them: the continuation, then
// records of files and folders under the root (5) and under each other.
void write_usn_seeds() {
  struct Record {
    std::uint64_t reference, parent;
    bool folder;
    std::u16string name;
  };
  // A single file; a nested tree; and odd cases. In the last, the parent 0x0005000000000005 is
  // record 5 with a sequence number in its upper 16 bits, as NTFS references are built. There, "x"
  // also lies under a record that is not a folder, and "orphan" names a parent that has no record.
  const std::vector<std::vector<Record>> buffers = {
      {{0x20, 5, false, u"a"}},
      {{0x21, 5, true, u"docs"}, {0x22, 0x21, false, u"notes.txt"}, {0x23, 0x21, true, u"old"},
       {0x24, 0x23, false, u"report.final.pdf"}},
      {{0x30, 0x0005000000000005, true, u"mixed é中"}, {0x31, 0x30, false, u"."}, {0x32, 0x31, false, u"x"},
       {0x33, 0x99, false, u"orphan"}},
  };
  int n = 0;
  for (const auto& records : buffers) {
    Bytes buffer(trovia::platform::kEnumContinuationSize, 0);
    // The other bytes stay zero. Read as a little-endian number this is 0x40, above every record
    // reference used here, the highest being 0x33.
    buffer[0] = 0x40;
    for (const Record& r : records) {
      // The name is handed over as raw UTF-16 bytes, two for each code unit, so the record size
      // below is computed from bytes and not from characters.
      const std::string name(reinterpret_cast<const char*>(r.name.data()), r.name.size() * 2);
      // The record's offset has to be taken before the buffer grows. The span is made again after
      // each resize, because growing may move the storage.
      const std::size_t at = buffer.size();
      buffer.resize(at + trovia::platform::usn_record_size(name.size()));
      trovia::platform::encode_usn_record(
          std::span(buffer).subspan(at),
          {r.reference, r.parent, r.folder ? trovia::platform::kFileAttributeDirectory : 0u, name});
    }
    // Each buffer is written twice, differing just in this leading byte: buffer0-0 and buffer0-1
    // hold the same records.
    for (std::uint8_t mount : {0, 1}) {
      Bytes input{mount};
      input.insert(input.end(), buffer.begin(), buffer.end());
      seed("usn_record", "buffer" + std::to_string(n) + "-" + std::to_string(mount), input);
    }
    ++n;
  }
}

// Rows of the content queue in the target's framing: a row count, then per row
// three columns of (kind 0: text, length, bytes), then a take limit per take.
void write_content_queue_seeds() {
  const std::vector<std::vector<std::array<std::string, 3>>> queues = {
      {{"/home/u/a.txt", "txt", "a.txt"}},
      {{"/home/u/docs/report.docx", "docx", "report.docx"}, {"/srv/ä¸­.md", "md", "ä¸­.md"},
       {"/tmp/noext", "", "noext"}},
  };
  int n = 0;
  for (const auto& rows : queues) {
    // The count is stored less one, so a single row is written as 0. A queue without rows would
    // wrap to 255, so each one here must have at least one.
    Bytes input{static_cast<std::uint8_t>(rows.size() - 1)};
    for (const auto& row : rows) {
      for (const std::string& column : row) {
        input.push_back(0);
        // One byte of length, so a column must stay under 256 bytes. "txt" is framed as 0, 3, t,
        // x, t, and an empty extension as 0, 0.
        input.push_back(static_cast<std::uint8_t>(column.size()));
        input.insert(input.end(), column.begin(), column.end());
      }
    }
    // One take per row, with limits counting up from 0: the queue of two rows ends in the bytes 0
    // and 1.
    for (std::size_t take = 0; take < rows.size(); ++take) input.push_back(static_cast<std::uint8_t>(take));
    seed("content_queue", "rows" + std::to_string(n++), input);
  }
}

void write_walk_progress_seeds() {
  using trovia::walk_metrics::WalkProgress;
  int n = 0;
  // A default value, an ordinary one, and one whose last two numbers are the largest that 64 and
  // 32 bits can hold.
  for (const WalkProgress& p : {WalkProgress{}, WalkProgress{37, 0, 1200, 1714550000},
                                WalkProgress{100, 0, 18446744073709551615ull, 4294967295ull}}) {
    seed("walk_progress", "progress" + std::to_string(n++), trovia::walk_metrics::walk_progress_to_json(p));
  }
  // Written by hand, not by walk_progress_to_json, so the corpus also has an input that is a plain
  // JSON array.
  seed("walk_progress", "array", std::string_view("[12, 0, 40, 1714550000]"));
}

// Office parts, and packages of them (the extraction tests' writer).
void write_office_seeds() {
  using namespace trovia::idx_store::content_extraction::testing;
  // Text split over two runs, with a space that must survive at the end of the first, and named,
  // hexadecimal and decimal references. The paragraphs read "Hello & world" and "café & tea".
  const std::string docx = docx_document("<w:p><w:r><w:t xml:space=\"preserve\">Hello &amp; </w:t></w:r><w:r><w:t>world</w:t>"
                                         "</w:r></w:p><w:p><w:r><w:t>caf&#xe9; &#38; tea</w:t></w:r></w:p>");
  const std::string shared = xlsx_shared("<si><t>total</t></si><si><r><t>rich</t></r><rPh><t>skip</t></rPh></si>");
  // Cells of type s hold an index into the shared strings: 0 is "total" and 1 is "rich". The
  // second row's cells have no r attribute, so their column follows from their order alone.
  const std::string sheet = xlsx_sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>42</v></c></row>)"
                                       R"(<row r="2"><c t="s"><v>1</v></c><c t="inlineStr"><is><t>x</t></is></c></row>)");
  const std::string slide = pptx_slide("<a:p><a:r><a:t>Title</a:t></a:r></a:p><a:p><a:r><a:t>Point</a:t></a:r></a:p>");
  seed("xml_reader", "docx", docx);
  seed("xml_reader", "shared", shared);
  seed("xml_reader", "sheet", sheet);
  seed("xml_reader", "slide", slide);
  // Markup that the office parts above do not use: a document type with an entity, a CDATA
  // section, a comment, a processing instruction and both kinds of attribute quotes.
  seed("xml_reader", "doctype", std::string_view("<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a><![CDATA[<b>]]>"
                                                   "<!-- c --><?pi x?><b k='v' j=\"&lt;\"/></a>"));
  // Puts the package kind in front of the archive: 0 for docx, 1 for xlsx and 2 for pptx. The
  // string is built from a count and a character so that a kind of 0 is kept as a byte.
  const auto package = [](char kind, ZipFixture zip) {
    std::string bytes(1, kind);
    bytes += zip.bytes();
    return bytes;
  };
  seed("ooxml", "docx", package(0, ZipFixture().add("word/document.xml", docx)));
  seed("ooxml", "docx-stored", package(0, ZipFixture().add("word/document.xml", docx, Method::Stored)));
  // Each entry uses its own compression setting, so one archive leads through several decoders.
  seed("ooxml", "xlsx", package(1, ZipFixture()
                                       .add("xl/sharedStrings.xml", shared, Method::Bzip2)
                                       .add("xl/worksheets/sheet1.xml", sheet)
                                       .add("xl/worksheets/sheet2.xml", sheet, Method::Zstd)));
  // The second slide is added before the first and the directory is reversed, so the order of
  // entries differs from the order of the slide numbers.
  seed("ooxml", "pptx", package(2, ZipFixture()
                                       .add("ppt/slides/slide2.xml", slide)
                                       .add("ppt/slides/slide1.xml", slide, Method::Stored)
                                       .reverse_directory()));
}

// Exclusion entries, one a line, then the path.
void write_exclusion_seeds() {
  // exclusion_fuzz.cpp takes the text after the last newline as the path. In the first case the
  // entry is visible ASCII and begins the path, so the target requires an exclusion. The last case
  // yields an empty entry and one of three spaces before "/anything".
  const char* cases[] = {
      "/home/u/private\n/home/u/private/notes.txt",
      "node_modules/\n*.tmp\n/home/u/src/app/node_modules/x/index.js",
      "a**b\nbuild\n/srv/a/c/b",
      "c:\\temp\n/x\nC:/temp/file",
      "{*.log,*.bak}\n[!a-c]?.txt\n/var/log/d1.txt",
      "\n   \n/anything",
  };
  int n = 0;
  for (const char* c : cases) seed("exclusion", "entries" + std::to_string(n++), std::string_view(c));
}

// The shell's readers. Page messages as the bridge script sends them, for every command of
// the access table and a few of the program's own, from each kind of caller (the first
// byte); the URLs of the embedded table's files as the webview asks for them, and policy
// sources as a build with accounts declares them; sign-in links as the return page sends
// them; and the browser's redirect as it reaches the listener.
std::string page_message(std::string_view cmd, std::string_view args_json) {
  // The token and the command are quoted here, but args_json goes in as it stands and must already
  // be valid JSON. "get_theme" with "{}" ends in "cmd":"get_theme","args":{}}.
  std::string out = "{\"token\":";
  tessera::json::append_quoted(out, trovia::shell::new_bridge_token());
  out += ",\"cmd\":";
  tessera::json::append_quoted(out, cmd);
  out += ",\"args\":";
  out += args_json;
  out += "}";
  return out;
}

void write_shell_seeds() {
  constexpr char kMainTopOwn = 0x0C, kSettingTopOwn = 0x0D, kFrame = 0x08;
  int n = 0;
  // Shares the counter n by reference, so messages from the loop and the single ones below get
  // names that do not collide.
  const auto message = [&](char who, std::string_view cmd, std::string_view args) {
    seed("page_message", "message" + std::to_string(n++), std::string(1, who) + page_message(cmd, args));
  };
  for (const trovia::shell::Grant& grant : trovia::shell::access_table().allowed) {
    // Commands not listed below are sent an empty object. A granted command that needs arguments
    // to get past its parsing should get a line of its own here.
    std::string_view args = "{}";
    if (grant.key == "plugin:opener|open_url") args = R"({"url":"https://example.com/a?b=c"})";
    if (grant.key == "plugin:opener|open_path") args = R"({"path":"/tmp"})";
    if (grant.key == "plugin:oauth|start") args = R"({"config":{"ports":[14201],"response":"<p>ok</p>","state":"s"}})";
    if (grant.key == "plugin:event|listen") args = R"({"event":"oauth://url","handler":1})";
    message(kMainTopOwn, grant.key, args);
    message(kSettingTopOwn, grant.key, args);
  }
  message(kMainTopOwn, "get_theme", "{}");
  message(kMainTopOwn, "search_local_paginated", R"({"kw":"report","pageNo":1,"pageSize":20})");
  message(kFrame, "get_stored_token", "{}");

  const trovia::context::EmbeddedAssets& assets = trovia::context::EmbeddedAssets::built_in();
  // Restarting the count is fine because the seeds go to another target's folder. It then runs on
  // through both loops, so the second set does not overwrite the first.
  n = 0;
  for (const trovia::context::AssetEntry& entry : assets.entries()) {
    seed("page_request", "url" + std::to_string(n++), trovia::shell::page_url(entry.key));
  }
  // Paths beyond the table's own keys: with a query, with a fragment and an escaped letter (%73 is
  // "s"), and one with a name in another case.
  for (std::string_view path : {"/", "/search", "/setting/?tab=bindings", "/%73earch.html#x", "/Nowhere"}) {
    seed("page_request", "url" + std::to_string(n++), trovia::shell::page_url(path));
  }
  seed("page_request", "other-host", "trovia-app://other/search");
  seed("page_request", "sources",
       "connect-src https://api.example.test\nscript-src https://apis.google.com\nframe-src https://docs.google.com\n");

  const std::string scheme(trovia::context::DEEP_LINK_SCHEME);
  n = 0;
  // A well-formed callback; one with an invalid escape (%zz) and a second line that looks like an
  // option; a web address ahead of a link; and a link without slashes that contains a tab.
  for (const std::string& link : {scheme + "://oauth/callback?code=abc&state=xyz",
                                  scheme + "://oauth/callback?code=a%zz b&state=x\n--flag",
                                  "https://example.com/\n" + scheme + "://x", scheme + ":oauth\tcode"}) {
    seed("deep_link", "link" + std::to_string(n++), link);
  }

  n = 0;
  for (std::string_view state : {"provider-10", "s+1 x", ""}) {
    std::string query;
    // Encodes the state as a form query does, so that decoding gives back the original: "s+1 x"
    // becomes "s%2B1+x". Just the space and the plus are handled, so a state containing & or %
    // would need more cases.
    for (char c : state) query += c == ' ' ? std::string("+") : c == '+' ? std::string("%2B") : std::string(1, c);
    // The state comes first, behind one byte of length, then the request that carries it:
    // "provider-10" is preceded by 11. The empty state gives a zero byte followed directly by the
    // request.
    seed("oauth_request", "redirect" + std::to_string(n++),
         std::string(1, static_cast<char>(state.size())) + std::string(state) + "GET /?code=4%2F0Ab&state=" + query +
             " HTTP/1.1\r\nHost: 127.0.0.1:14201\r\nUser-Agent: Mozilla/5.0\r\n\r\n");
  }
  // A request with neither code nor state, such as browsers send on their own, with an empty state
  // in front.
  seed("oauth_request", "favicon", std::string(1, '\0') + "GET /favicon.ico HTTP/1.1\r\n\r\n");
}

// The updater's release manifests and minisign files, written with a key pair
// derived as the minisign target derives it, and log-server replies in the
// charsets servers send.
trovia::updater::testing::Signer seed_signer() {
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  // Fixed bytes 1, 8, 15 and so on up to 218, so every run signs with the same key pair. A change
  // here has to be made in the minisign target as well, or the signatures no longer match its key.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
  return trovia::updater::testing::Signer("\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7", seed);
}

void write_update_seeds() {
  const auto signer = seed_signer();
  const std::string text = "trovia update package";
  int n = 0;
  // Signs the same text in both modes, prehashed and plain.
  for (const bool prehashed : {true, false}) {
    const std::string signature = signer.sign(text, "timestamp:1\tversion:0.7.0", prehashed);
    seed("minisign", "signature" + std::to_string(n), "\x01" + signature);
    // The byte 2 is followed by the text's length in two bytes, 21 and 0, then the text, then the
    // signature, which runs to the end. The high byte is fixed at zero, so the text must stay
    // under 256 bytes.
    std::string package = "\x02";
    package.push_back(static_cast<char>(text.size()));
    package.push_back('\0');
    seed("minisign", "package" + std::to_string(n), package + text + signature);
    ++n;
  }
  seed("minisign", "signature-text", "\x01" + signer.signature_file(text, "version:0.7.0", false));
  seed("minisign", "key-text", "\x00" + signer.public_key_file());
  seed("minisign", "key", "\x00" + signer.public_key());

  using tessera::json::Value;
  int m = 0;
  // A plain version, one with a prefix and a pre-release part, a lower one, and one whose major
  // number sorts differently as a number than as text (10 against 2).
  for (const char* version : {"0.7.0", "v1.0.0-beta.2", "0.2.8", "10.0.0+build.1"}) {
    Value entry = Value::object();
    entry.insert("url", Value::string("https://downloads.example.org/trovia_0.7.0_amd64.deb"));
    // The signed text is the same for each manifest; the version varies in the comment signed
    // along with it.
    entry.insert("signature", Value::string(signer.sign(text, std::string("version:") + version)));
    Value platforms = Value::object();
    platforms.insert("linux-x86_64", std::move(entry));
    Value manifest = Value::object();
    manifest.insert("version", Value::string(version));
    manifest.insert("notes", Value::string("fixes"));
    manifest.insert("pub_date", Value::string("2026-12-01T10:00:00Z"));
    manifest.insert("platforms", std::move(platforms));
    // The manifest's number, 0 to 3, is also its first byte, ahead of the JSON.
    seed("update_manifest", "manifest" + std::to_string(m), std::string(1, static_cast<char>(m)) + json::to_string(manifest));
    ++m;
  }
}

// A reply body in `charset`, encoded by ICU from `text`.
std::string encoded(const char* charset, std::u16string_view text) {
  // ICU calls do nothing when they are given a status that already holds a failure, so it has to
  // start out as U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset, &status);
  if (U_FAILURE(status)) fail(std::string("no converter for ") + charset);
  // Four bytes for each UTF-16 unit and a few spare. A buffer that is too small would set a
  // failure status, which the check below turns into the end of the run.
  std::string out(text.size() * 4 + 8, '\0');
  const int32_t n = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                    static_cast<int32_t>(text.size()), &status);
  // Closed before the status is looked at, so the converter is released on both paths.
  ucnv_close(converter);
  if (U_FAILURE(status)) fail(std::string("cannot encode in ") + charset);
  // Trims the buffer to the bytes written; the zeros behind them are not part of the reply.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void write_upload_reply_seeds() {
  struct Reply {
    // What the server claims. It is separate from the charset the body is really encoded in, so
    // the last reply can declare an unknown one over UTF-8 text.
    const char* content_type;
    const char* charset;
    std::u16string_view text;
  };
  const Reply replies[] = {
      {"text/plain; charset=GBK", "GBK", u"磁盘已满: disk full"},
      {"text/html;charset=\"Shift_JIS\"", "Shift_JIS", u"ディスクがいっぱいです"},
      {"text/plain; Charset=ISO-8859-1", "ISO-8859-1", u"café crème"},
      {"application/json; charset=utf-16le", "UTF-16LE", u"{\"error\":\"quota\"}"},
      {"text/plain", "UTF-8", u"plain text, no charset"},
      {"text/plain; charset=no-such-charset", "UTF-8", u"unknown charset"},
  };
  int n = 0;
  for (const Reply& reply : replies) {
    const std::string body = encoded(reply.charset, reply.text);
    const std::string type = reply.content_type;
    // Each reply is written whole and then without its last byte, so even numbers are complete and
    // odd ones cut. The cut splits a character in the UTF-16LE and Shift_JIS bodies, while the GBK
    // one, ending in ASCII, just loses a letter.
    for (const bool cut : {false, true}) {
      std::string input(1, cut ? '\x01' : '\x00');
      // One byte of length, so the content type must stay under 256 bytes. The body has no length
      // and runs to the end.
      input.push_back(static_cast<char>(type.size()));
      input += type;
      input += cut ? body.substr(0, body.size() - 1) : body;
      seed("upload_reply", "reply" + std::to_string(n++), input);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: make_seeds OUT_DIR");
  out_dir = argv[1];
  // A handful of documents (no full block), full blocks of common words, and many
  // distinct terms (a deeper transducer, a longer term-info store).
  for (const IndexShape& shape : {IndexShape{"few", 5, 8, 2}, IndexShape{"blocks", 300, 8, 7},
                                  IndexShape{"wide", 1500, 3000, 13}}) {
    // The shapes have to be done one after another, since each call wipes and rebuilds the same
    // scratch index.
    write_index_seeds(shape);
  }
  write_block_seeds();
  write_query_seeds();
  write_usn_seeds();
  write_content_queue_seeds();
  write_walk_progress_seeds();
  write_office_seeds();
  write_exclusion_seeds();
  write_shell_seeds();
  write_update_seeds();
  write_upload_reply_seeds();
  // The scratch index is no corpus, so it is removed once the last shape has been cut up. No fuzz
  // target can use the folder name "index".
  fs::remove_all(out_dir / "index");
  return 0;
}
