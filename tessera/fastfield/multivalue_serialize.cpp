/*
 * Writes fields that hold a list per document, either numbers, term ordinals or bytes, as two
 * sub-files: sub-file 0 has the start offset of each document's list, sub-file 1 the lists one
 * after another. The offsets are written first, and both sub-files go through the documents in the
 * same order, which is what makes an offset point at the right values. Offsets and numeric values
 * are bit-packed behind a codec id; bytes are stored raw.
 */
#include "tessera/fastfield/multivalue_serialize.h"

#include <algorithm>
#include <fmt/format.h>

#include "tessera/bitpacker/bitpacker.h"
#include "tessera/common/endian.h"
#include "tessera/core/check.h"
#include "tessera/fastfield/codec.h"

namespace tessera::fastfield {

namespace {

// Calls fn(old_doc) for every document in the order they are written.
template <typename Fn>
void for_each_doc(std::size_t num_docs, std::optional<DocOrder> order, Fn&& fn) {
  if (order) {
    for (const auto old_doc : *order) {
      // Stops before the callbacks use old_doc as an index into doc_index.
      if (old_doc >= num_docs) {
        core::abort_with(fmt::format("document {} of the document order is not in the segment", old_doc));
      }
      fn(old_doc);
    }
  } else {
    for (std::size_t d = 0; d < num_docs; ++d) fn(static_cast<std::uint32_t>(d));
  }
}

// [start, end) of document d in a list indexed by doc_index.
std::pair<std::uint64_t, std::uint64_t> doc_range(std::span<const std::uint64_t> doc_index, std::uint64_t total,
                                                  std::uint32_t d) {
  // The last document has no following entry and ends at total. With doc_index 0, 2, 2 and total 5
  // the ranges are [0, 2), [2, 2) and [2, 5); the middle document is empty.
  return {doc_index[d], d + 1 < doc_index.size() ? doc_index[d + 1] : total};
}

// The packer is closed first so that pending bits come before the footer. The width is not
// written: both callers derive it from the amplitude they pass here.
void write_footer(ColumnOutput& out, bitpacker::BitPacker& packer, std::uint64_t min, std::uint64_t amplitude) {
  packer.close(out.buffer());
  common::append_le<std::uint64_t>(out.buffer(), min);
  common::append_le<std::uint64_t>(out.buffer(), amplitude);
}

IoResult<void> write_offsets(FastFieldSerializer& serializer, schema::Field field,
                             std::span<const std::uint64_t> doc_index, std::uint64_t total,
                             std::optional<DocOrder> order) {
  auto& sink = serializer.new_sub_file(field, 0);
  ColumnOutput out(sink);
  out.buffer().push_back(static_cast<std::uint8_t>(FastFieldCodecType::Bitpacked));
  const auto w = bitpacker::compute_num_bits(total);
  bitpacker::BitPacker packer;
  std::uint64_t offset = 0;
  IoResult<void> status;
  for_each_doc(doc_index.size(), order, [&](std::uint32_t d) {
    const auto [start, end] = doc_range(doc_index, total, d);
    packer.write(offset, w, out.buffer());
    offset += end - start;
    // The callback cannot end the loop, so the first error is kept, further flushes are skipped
    // and the error is returned after the loop.
    if (status) status = out.maybe_flush();
  });
  TESSERA_TRY_VOID(status);
  // One entry more than there are documents, so the last list has an end as well. Lists of 2, 0
  // and 3 values in the order 2, 0, 1 give 0, 3, 5 and the closing 5. The total equals the running
  // offset when the order names each document once.
  packer.write(total, w, out.buffer());
  write_footer(out, packer, 0, total);
  TESSERA_TRY_VOID(out.flush());
  return sink.flush();
}

}  // namespace

// Appends to out without clearing it; the caller does that for each document.
void remap_term_ordinals(std::span<const std::uint64_t> term_ids, const TermOrdinalMap& mapping,
                         std::vector<std::uint64_t>& out) {
  for (const auto id : term_ids) {
    const auto it = mapping.find(id);
    TESSERA_CHECK(it != mapping.end(), "Missing term ordinal");
    out.push_back(it->second);
  }
}

IoResult<void> multivalue_fast_field_writer_serialize(const MultiValuedFastFieldWriter& writer,
                                                      FastFieldSerializer& serializer, const TermOrdinalMap* mapping,
                                                      std::optional<DocOrder> order) {
  const auto vals = writer.vals();
  const auto doc_index = writer.doc_index();
  TESSERA_TRY_VOID(write_offsets(serializer, writer.field(), doc_index, vals.size(), order));

  auto& sink = serializer.new_sub_file(writer.field(), 1);
  ColumnOutput out(sink);
  out.buffer().push_back(static_cast<std::uint8_t>(FastFieldCodecType::Bitpacked));
  bitpacker::BitPacker packer;
  IoResult<void> status;
  std::uint64_t min = 0;
  std::uint64_t amplitude = 0;
  if (mapping != nullptr) {
    // The width comes from the number of terms, not from the largest ordinal, so the new ordinals
    // must not exceed that number. Four terms give 3 bits.
    amplitude = mapping->size();
    const auto w = bitpacker::compute_num_bits(amplitude);
    std::vector<std::uint64_t> ordinals;
    ordinals.reserve(100);
    for_each_doc(doc_index.size(), order, [&](std::uint32_t d) {
      const auto [start, end] = doc_range(doc_index, vals.size(), d);
      ordinals.clear();
      remap_term_ordinals(vals.subspan(start, end - start), *mapping, ordinals);
      // Mapping can change the relative order of the ordinals, so each document's list is sorted
      // again. Lists without a mapping keep the order they were added in.
      std::sort(ordinals.begin(), ordinals.end());
      for (const auto o : ordinals) packer.write(o, w, out.buffer());
      if (status) status = out.maybe_flush();
    });
  } else {
    // minmax_element returns the end iterator for an empty list, which must not be read; min and
    // amplitude then stay 0.
    if (!vals.empty()) {
      const auto [lo, hi] = std::minmax_element(vals.begin(), vals.end());
      min = *lo;
      amplitude = *hi - *lo;
    }
    const auto w = bitpacker::compute_num_bits(amplitude);
    for_each_doc(doc_index.size(), order, [&](std::uint32_t d) {
      const auto [start, end] = doc_range(doc_index, vals.size(), d);
      // Stored relative to the minimum: 7, 10, 12 become 0, 3, 5 at a width of 3 bits, and the
      // footer keeps the 7.
      for (auto i = start; i < end; ++i) packer.write(vals[i] - min, w, out.buffer());
      if (status) status = out.maybe_flush();
    });
  }
  TESSERA_TRY_VOID(status);
  write_footer(out, packer, min, amplitude);
  TESSERA_TRY_VOID(out.flush());
  return sink.flush();
}

IoResult<void> bytes_fast_field_writer_serialize(const BytesFastFieldWriter& writer, FastFieldSerializer& serializer,
                                                 std::optional<DocOrder> order) {
  const auto vals = writer.vals();
  const auto doc_index = writer.doc_index();
  TESSERA_TRY_VOID(write_offsets(serializer, writer.field(), doc_index, vals.size(), order));

  auto& sink = serializer.new_sub_file(writer.field(), 1);
  // Without an order the bytes already lie in document order and go out in one call; otherwise
  // each document's slice is copied into its new place.
  if (!order) {
    TESSERA_TRY_VOID(sink.write_all(vals));
  } else {
    ColumnOutput out(sink);
    IoResult<void> status;
    for_each_doc(doc_index.size(), order, [&](std::uint32_t d) {
      const auto [start, end] = doc_range(doc_index, vals.size(), d);
      out.buffer().insert(out.buffer().end(), vals.begin() + start, vals.begin() + end);
      if (status) status = out.maybe_flush();
    });
    TESSERA_TRY_VOID(status);
    TESSERA_TRY_VOID(out.flush());
  }
  return sink.flush();
}

}  // namespace tessera::fastfield
