// The fast-field readers. Input (the layout of the damaged files the seeds hold): a
// mode byte, max_doc (u16 LE), then either a ".fast" composite file of the schema
// single (u64, single value), multi (i64, multi-valued), bytes (bytes) when the mode
// is odd, or one column when it is even. Every read a segment makes stays inside
// what the columns hold.
#include "fuzz/fuzz_input.h"
#include "tessera/core/check.h"
#include "tessera/directory/composite_file.h"
#include "tessera/fastfield/reader.h"
#include "tessera/schema/schema.h"

namespace {

using namespace tessera;
using schema::Field;

const schema::Schema& fast_schema() {
  static const schema::Schema schema = [] {
    using namespace schema;
    SchemaBuilder b;
    b.append_field(FieldEntry::new_unchecked("single", FieldType::u64(NumericOptions{.fast = Cardinality::SingleValue})));
    b.append_field(FieldEntry::new_unchecked("multi", FieldType::i64(NumericOptions{.fast = Cardinality::MultiValues})));
    b.append_field(FieldEntry::new_unchecked("bytes", FieldType::bytes(BytesOptions{.fast = true})));
    return std::move(b).finish();
  }();
  return schema;
}

void read_column(const fastfield::FastFieldReader& column, std::uint64_t start) {
  std::vector<std::uint64_t> out(std::min<std::uint64_t>(column.num_positions(), 512));
  column.get_range(0, out);
  for (std::size_t i = 0; i < out.size(); ++i) TESSERA_CHECK(out[i] == column.get_val(i), "a range reads get_val");
  std::vector<std::uint64_t> wrapped(3);
  column.get_range(start, wrapped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessera::fuzz::FuzzInput in(data, size);
  const bool composite = in.take_u8() & 1;
  const auto max_doc = static_cast<std::uint32_t>(in.take_le(2));
  if (!composite) {
    const std::uint64_t start = in.take_le(8);
    if (auto column = fastfield::open_fast_field_reader(common::OwnedBytes(in.rest_vec()))) read_column(*column, start);
    return 0;
  }
  auto file = directory::CompositeFile::open(directory::FileSlice(common::OwnedBytes(in.rest_vec())));
  if (!file) return 0;
  const fastfield::FastFieldReaders readers(fast_schema(), std::move(*file), max_doc);
  if (auto single = readers.fast_field_reader_with_idx(Field(0), 0)) {
    TESSERA_CHECK(single->num_positions() >= max_doc, "a single-valued column covers every document");
    std::vector<std::uint64_t> all(max_doc);
    single->get_range(0, all);
    for (std::uint32_t d = 0; d < max_doc; ++d) TESSERA_CHECK(single->get_val(d) == all[d], "a range reads get_val");
  }
  if (auto multi = readers.multi_fast_field_reader(Field(1))) {
    // Damaged offsets that go down let documents share values, so only each
    // document's own range is bounded by the column, not their sum.
    std::vector<std::uint64_t> vals;
    for (std::uint32_t d = 0; d < max_doc; ++d) {
      // A damaged column of bit width 0 can claim any number of equal values without a
      // byte to hold them; reading billions of them is only time and memory.
      if (multi->num_vals(d) > (std::uint64_t{1} << 20)) continue;
      multi->get_vals(d, vals);
      TESSERA_CHECK(vals.size() == multi->num_vals(d), "get_vals yields num_vals values");
      if (vals.empty()) continue;
      const std::uint64_t start = multi->offsets().get_val(d);
      TESSERA_CHECK(start <= multi->values().num_positions() &&
                        vals.size() <= multi->values().num_positions() - start,
                    "a document's values lie in the values column");
    }
  }
  if (auto bytes = readers.bytes_fast_field_reader(Field(2))) {
    for (std::uint32_t d = 0; d < max_doc; ++d) {
      TESSERA_CHECK(bytes->get_bytes(d).size() <= bytes->values().len(), "a document's bytes lie in the column");
    }
  }
  return 0;
}
