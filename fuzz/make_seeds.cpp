// Writes the seed corpus of every fuzz target into the folder it is given, one
// subfolder per target: an index of a few documents is written through the segment
// writer and committed, and the pieces each target decodes are cut from its files
// (or written by the format's own writer), with the parameters the target reads
// first. Usage: make_seeds OUT_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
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

namespace {

using namespace tessera;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

fs::path out_dir;

void seed(const std::string& target, const std::string& name, std::span<const std::uint8_t> bytes) {
  fs::create_directories(out_dir / target);
  std::ofstream(out_dir / target / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void seed(const std::string& target, const std::string& name, std::string_view text) {
  seed(target, name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "make_seeds: %s\n", what.c_str());
  std::exit(1);
}

Bytes bytes_of(const directory::FileSlice& slice) {
  auto bytes = slice.read_bytes();
  if (!bytes) fail("cannot read a slice");
  return {bytes->as_span().begin(), bytes->as_span().end()};
}

// The body of a segment file (the managed directory checks and removes the footer);
// the whole file, footer included, seeds the footer target.
directory::FileSlice body(const index::Index& index, const index::SegmentMeta& meta, index::SegmentComponent c) {
  const fs::path path = index::segment_file_path(meta, c);
  auto file = index.directory().open_read(path);
  if (!file) fail("cannot open " + path.string());
  std::ifstream raw(out_dir / "index" / path, std::ios::binary);
  const Bytes whole{std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>()};
  seed("footer", path.extension().string().substr(1), whole);
  return *file;
}

directory::FileSlice sub_file(const directory::FileSlice& composite, std::uint32_t field) {
  auto file = directory::CompositeFile::open(composite);
  if (!file) fail("not a composite file");
  auto sub = file->open_sub_file(field);
  if (!sub) fail("no sub-file for field " + std::to_string(field));
  return *sub;
}

schema::Schema seed_schema() {
  using namespace schema;
  SchemaBuilder b;
  b.append_field(FieldEntry::new_unchecked("single", FieldType::u64(NumericOptions{.fast = Cardinality::SingleValue})));
  b.append_field(FieldEntry::new_unchecked("multi", FieldType::i64(NumericOptions{.fast = Cardinality::MultiValues})));
  b.append_field(FieldEntry::new_unchecked("bytes", FieldType::bytes(BytesOptions{.fast = true})));
  (void)b.append_text_field("content", TextOptions{TextFieldIndexing{IndexRecordOption::Position, true, "default"}, true});
  return std::move(b).finish();
}
constexpr schema::Field kContent{3};

void write_index_seeds() {
  const fs::path folder = out_dir / "index";
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto index = index::create_index_in_dir(folder, seed_schema());
  if (!index) fail(index.error().debug());
  auto segment = index::create_segment(*index);
  if (!segment) fail(segment.error().debug());
  auto writer = indexer::SegmentWriter::for_segment(16'000'000, *segment, index->schema());
  if (!writer) fail(writer.error().debug());
  // Enough documents for full 128-document blocks of the common words.
  const std::uint32_t num_docs = 300;
  const char* words[] = {"alpha", "beta", "gamma", "delta", "search", "file", "index", "trovia"};
  for (std::uint32_t d = 0; d < num_docs; ++d) {
    schema::Document doc;
    doc.add_u64(schema::Field(0), d * 7 + 3);
    for (std::uint32_t v = 0; v < d % 3; ++v) doc.add_i64(schema::Field(1), static_cast<std::int64_t>(d) - 100 * v);
    const std::uint8_t raw[] = {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8)};
    doc.add_bytes(schema::Field(2), std::span(raw, d % 2 ? 2 : 0));
    std::string text = "search file";
    for (std::uint32_t w = 0; w < 2 + d % 5; ++w) text += std::string(" ") + words[(d + w * 3) % 8];
    doc.add_text(kContent, text);
    if (auto added = writer->add_document({d, std::move(doc)}); !added) fail(added.error().debug());
  }
  if (auto done = std::move(*writer).finalize(); !done) fail(done.error().debug());
  index::SegmentMeta meta = segment->with_max_doc(num_docs).meta();
  meta.untrack_temp_docstore();

  common::BitSet alive = common::BitSet::with_max_full(num_docs);
  for (std::uint32_t d = 0; d < num_docs; d += 7) alive.remove(d);
  common::VecWriter deletes;
  if (!common::write_alive_bitset(alive, deletes)) fail("cannot write the delete file");
  seed("delete_file", "deletes", deletes.bytes());

  index::IndexMeta metas;
  metas.index_settings = index->settings();
  metas.segments = {meta};
  metas.schema = index->schema();
  metas.opstamp = num_docs;
  if (auto saved = index::save_metas(metas, index->directory()); !saved) fail(saved.error().debug());
  for (const char* name : {"meta.json", ".managed.json"}) {
    auto text = index->directory().atomic_read(name);
    if (!text) fail(std::string("cannot read ") + name);
    seed(name[0] == '.' ? "managed_json" : "meta_json", name[0] == '.' ? "managed.json" : name, *text);
  }

  using index::SegmentComponent;
  const auto terms = sub_file(body(*index, meta, SegmentComponent::Terms), kContent.field_id());
  const auto postings = sub_file(body(*index, meta, SegmentComponent::Postings), kContent.field_id());
  const auto positions = sub_file(body(*index, meta, SegmentComponent::Positions), kContent.field_id());
  (void)body(*index, meta, SegmentComponent::FieldNorms);
  seed("term_dictionary", "content", bytes_of(terms));
  seed("store", "store", bytes_of(body(*index, meta, SegmentComponent::Store)));

  Bytes fast = {1, static_cast<std::uint8_t>(num_docs), static_cast<std::uint8_t>(num_docs >> 8)};
  const Bytes fast_body = bytes_of(body(*index, meta, SegmentComponent::FastFields));
  fast.insert(fast.end(), fast_body.begin(), fast_body.end());
  seed("fast_field", "segment", fast);

  auto dict = termdict::TermDictionary::open(terms);
  if (!dict) fail(dict.error().debug());
  // The transducer with the range [b, s] around some of its keys.
  Bytes fst = {3, 1, 'b', 1, 's'};
  fst.insert(fst.end(), dict->fst().bytes().begin(), dict->fst().bytes().end());
  seed("transducer", "content", fst);

  // Each term's postings and positions, with the record options of the field.
  auto stream = dict->stream();
  if (!stream) fail(stream.error().debug());
  const Bytes postings_file = bytes_of(postings), positions_file = bytes_of(positions);
  termdict::TermInfoStoreWriter infos;
  while (true) {
    auto more = stream->advance();
    if (!more) fail(more.error().debug());
    if (!*more) break;
    auto info = stream->value();
    if (!info) fail(info.error().debug());
    if (!infos.write_term_info(*info)) fail("cannot write a term info");
    const std::string term(stream->key().begin(), stream->key().end());
    Bytes input = {2 + 3 * 2};
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<std::uint8_t>(info->doc_freq >> (8 * i)));
    const std::uint64_t len = info->postings_range.size();
    if (len > 0xFFFF) fail("postings too long for a seed");
    input.push_back(static_cast<std::uint8_t>(len));
    input.push_back(static_cast<std::uint8_t>(len >> 8));
    input.insert(input.end(), postings_file.begin() + info->postings_range.start,
                 postings_file.begin() + info->postings_range.end);
    input.insert(input.end(), positions_file.begin() + info->positions_range.start, positions_file.end());
    seed("postings", term, input);
  }
  seed("term_info", "content", infos.serialize_to_vec());
}

void write_block_seeds() {
  const bitpacker::BlockBitPacker packer;
  for (std::uint32_t num_bits : {0u, 1u, 7u, 19u, 32u}) {
    std::array<std::uint32_t, bitpacker::POSTINGS_BLOCK_LEN> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = num_bits == 0 ? 0 : static_cast<std::uint32_t>((i * 2654435761u) & (num_bits == 32 ? ~0u : (1u << num_bits) - 1));
    }
    std::array<std::uint8_t, bitpacker::MAX_PACKED_BLOCK_BYTES> packed{};
    const std::size_t n = packer.block_compress(values, packed, num_bits);
    Bytes input = {static_cast<std::uint8_t>(num_bits), 5, 0, 0, 0};
    input.insert(input.end(), packed.begin(), packed.begin() + n);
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
  for (const char* q : queries) seed("query_parser", "q" + std::to_string(i++), std::string_view(q));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: make_seeds OUT_DIR");
  out_dir = argv[1];
  write_index_seeds();
  write_block_seeds();
  write_query_seeds();
  fs::remove_all(out_dir / "index");
  return 0;
}
