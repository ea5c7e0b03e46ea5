/*
 * Stores term infos in blocks, looked up by ordinal without decoding the terms before it. The
 * first term of a block sits in full in a fixed-size meta; the others are bit-packed as offsets
 * from it, with widths chosen per block. Ranges within a block must touch, so an entry holds just
 * the starts, and the end of a term is read as the start of the next entry. The writer collects
 * metas and packed data in separate buffers that serialize puts one after the other. open checks
 * the metas once, and get then decodes one meta and a few bit fields.
 */
#include "tessera/termdict/term_info_store.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "tessera/bitpacker/bitpacker.h"
#include "tessera/common/endian.h"

namespace tessera::termdict {
namespace {

// read_bits shifts a 64-bit word right by up to 7 bits, which leaves at least 57 usable bits, so a
// field of 56 bits fits in one load.
constexpr std::uint8_t kMaxNumBits = 56;
// The meta keeps the lengths of its first term's ranges in 32 bits.
constexpr std::uint64_t kMaxRefLength = 0xFFFFFFFFull;
constexpr std::uint64_t kMaxBlockOffset = (std::uint64_t{1} << kMaxNumBits) - 1;

IoError invalid_input(std::string message) { return IoError(IoErrorKind::InvalidInput, std::move(message)); }

TesseraError corrupt(std::string comment) { return TesseraError::data_corruption(std::move(comment)); }

// `width` bits at bit `bit` of the block whose entries start at `offset`; bytes
// past the end of `data` read as zeros.
std::uint64_t read_bits(std::span<const std::uint8_t> data, std::uint64_t offset, std::uint64_t bit,
                        std::uint8_t width) {
  // A column whose values are all zero takes no bits, such as the positions of a field that
  // records none.
  if (width == 0) return 0;
  // Bit 19 lies in byte 2 of the block, and the word is later shifted by the remaining 3 bits.
  const std::uint64_t byte = offset + bit / 8;  // offset <= data.size(), checked at open
  std::uint64_t word;
  if (byte + 8 <= data.size()) [[likely]] {
    word = common::load_u64_le(data.data() + byte);
  } else {
    // Near the end of the data a full 8-byte load would run past it, so the bytes that remain are
    // copied over zeros first.
    std::uint8_t tail[8] = {};
    if (byte < data.size()) std::memcpy(tail, data.data() + byte, data.size() - byte);
    word = common::load_u64_le(tail);
  }
  return (word >> (bit % 8)) & bitpacker::low_bits_mask(width);
}

}  // namespace

// Writes 39 bytes: 8 for the data offset, 4 for the document frequency, 12 for each of the two
// ranges and 3 for the widths. decode_from reads the same positions, so the two must change
// together. The 32-bit casts rely on write_term_info having limited the lengths of a block's first
// term.
void TermInfoBlockMeta::encode_to(std::vector<std::uint8_t>& out) const {
  common::append_le<std::uint64_t>(out, data_offset);
  common::append_le<std::uint32_t>(out, ref_term_info.doc_freq);
  common::append_le<std::uint64_t>(out, ref_term_info.postings_range.start);
  common::append_le<std::uint32_t>(out, static_cast<std::uint32_t>(ref_term_info.postings_range.size()));
  common::append_le<std::uint64_t>(out, ref_term_info.positions_range.start);
  common::append_le<std::uint32_t>(out, static_cast<std::uint32_t>(ref_term_info.positions_range.size()));
  out.push_back(doc_freq_num_bits);
  out.push_back(postings_offset_num_bits);
  out.push_back(positions_offset_num_bits);
}

Result<TermInfoBlockMeta> TermInfoBlockMeta::decode_from(std::span<const std::uint8_t> bytes) {
  // The input may be longer than one meta: callers pass everything from this meta onwards.
  if (bytes.size() < kSize) return std::unexpected(corrupt("Failed to deserialize terminfoblockmeta"));
  const std::uint8_t* p = bytes.data();
  TermInfoBlockMeta m;
  m.data_offset = common::load_u64_le(p);
  m.ref_term_info.doc_freq = common::load_u32_le(p + 8);
  const std::uint64_t postings_start = common::load_u64_le(p + 12);
  const std::uint32_t postings_len = common::load_u32_le(p + 20);
  const std::uint64_t positions_start = common::load_u64_le(p + 24);
  const std::uint32_t positions_len = common::load_u32_le(p + 32);
  m.doc_freq_num_bits = p[36];
  m.postings_offset_num_bits = p[37];
  m.positions_offset_num_bits = p[38];
  // Wider offsets would not fit the single word that read_bits loads, and get narrows the document
  // frequency to 32 bits.
  if (m.doc_freq_num_bits > 32 || m.postings_offset_num_bits > kMaxNumBits ||
      m.positions_offset_num_bits > kMaxNumBits) {
    return std::unexpected(corrupt(fmt::format(
        "Term info block meta has bit widths {}, {}, {} (at most 32 for document frequencies, {} for offsets)",
        m.doc_freq_num_bits, m.postings_offset_num_bits, m.positions_offset_num_bits, kMaxNumBits)));
  }
  // Leaves room for the length and for the largest 56-bit offset, so the additions here and in get
  // cannot wrap around.
  if (postings_start > ~std::uint64_t{0} - postings_len - kMaxBlockOffset ||
      positions_start > ~std::uint64_t{0} - positions_len - kMaxBlockOffset) {
    return std::unexpected(corrupt("Term info block meta has offsets beyond the largest file"));
  }
  m.ref_term_info.postings_range = {postings_start, postings_start + postings_len};
  m.ref_term_info.positions_range = {positions_start, positions_start + positions_len};
  return m;
}

TermInfoStoreWriter::TermInfoStoreWriter() { pending_.reserve(kTermInfoBlockLen); }

IoResult<void> TermInfoStoreWriter::write_term_info(const TermInfo& t) {
  if (t.postings_range.end < t.postings_range.start || t.positions_range.end < t.positions_range.start) {
    return std::unexpected(invalid_input("term info with a range that ends before it starts"));
  }
  // A block's first term is stored in full, so it may start anywhere, even apart from the previous
  // block's last term, but its lengths must fit 32 bits.
  if (pending_.empty()) {
    if (t.postings_range.size() > kMaxRefLength || t.positions_range.size() > kMaxRefLength) {
      return std::unexpected(invalid_input("assertion failed: num_bytes <= std::u32::MAX as usize"));
    }
  } else {
    const TermInfo& prev = pending_.back();
    // The end of a term is not stored separately: after postings 100..140 the next term has to
    // start at 140, or the reader would return a wrong end.
    if (t.postings_range.start != prev.postings_range.end || t.positions_range.start != prev.positions_range.end) {
      return std::unexpected(invalid_input("term info that does not start where the previous term ended"));
    }
    const TermInfo& first = pending_.front();
    // Because ranges touch, the newest end is the largest offset in the block so far; checking it
    // covers the starts too.
    if (t.postings_range.end - first.postings_range.start > kMaxBlockOffset ||
        t.positions_range.end - first.positions_range.start > kMaxBlockOffset) {
      return std::unexpected(invalid_input("assertion failed: num_bits <= 56"));
    }
  }
  // State changes only after the checks have passed, so a refused term leaves the writer as it
  // was.
  ++num_terms_;
  pending_.push_back(t);
  if (pending_.size() == kTermInfoBlockLen) return flush_block();
  return {};
}

IoResult<void> TermInfoStoreWriter::flush_block() {
  if (pending_.empty()) return {};
  const TermInfo& first = pending_.front();
  const TermInfo& last = pending_.back();
  std::uint32_t max_doc_freq = 0;
  // Starts at 1 because the first term's frequency is kept in the meta and need not widen the
  // packed column.
  for (std::size_t i = 1; i < pending_.size(); ++i) max_doc_freq = std::max(max_doc_freq, pending_[i].doc_freq);

  TermInfoBlockMeta meta;
  meta.data_offset = data_.size();
  meta.ref_term_info = first;
  meta.doc_freq_num_bits = bitpacker::compute_num_bits(max_doc_freq);
  // The last end is the largest offset to pack. Starts 100, 140 and 150 with a final end of 170
  // give offsets 40, 50 and 70, and 70 needs 7 bits.
  meta.postings_offset_num_bits = bitpacker::compute_num_bits(last.postings_range.end - first.postings_range.start);
  meta.positions_offset_num_bits = bitpacker::compute_num_bits(last.positions_range.end - first.positions_range.start);
  meta.encode_to(metas_);

  bitpacker::BitPacker packer;
  for (std::size_t i = 1; i < pending_.size(); ++i) {
    const TermInfo& t = pending_[i];
    // get computes bit positions from this field order: postings, positions, then document
    // frequency.
    packer.write(t.postings_range.start - first.postings_range.start, meta.postings_offset_num_bits, data_);
    packer.write(t.positions_range.start - first.positions_range.start, meta.positions_offset_num_bits, data_);
    packer.write(t.doc_freq, meta.doc_freq_num_bits, data_);
  }
  // A closing entry without a frequency gives the last term its ends. It is written even for a
  // block of one term, although get answers that term from the meta.
  packer.write(last.postings_range.end - first.postings_range.start, meta.postings_offset_num_bits, data_);
  packer.write(last.positions_range.end - first.positions_range.start, meta.positions_offset_num_bits, data_);
  // Writes out the bits still held back, so that the next block starts on a whole byte, as
  // data_offset requires.
  packer.flush(data_);
  pending_.clear();
  return {};
}

IoResult<std::uint64_t> TermInfoStoreWriter::serialize(common::Write& out) {
  // The last block is usually not full and is still pending here.
  TESSERA_TRY_VOID(flush_block());
  TESSERA_TRY_VOID(out.write_u64_le(metas_.size()));
  TESSERA_TRY_VOID(out.write_u64_le(num_terms_));
  TESSERA_TRY_VOID(out.write_all(std::span<const std::uint8_t>(metas_)));
  TESSERA_TRY_VOID(out.write_all(std::span<const std::uint8_t>(data_)));
  // The 16 bytes are the two u64 counts in front. The dictionary builder writes this sum as the
  // store length.
  return 16 + metas_.size() + data_.size();
}

std::vector<std::uint8_t> TermInfoStoreWriter::serialize_to_vec() {
  common::VecWriter out;
  auto written = serialize(out);
  (void)written;  // writing into memory cannot fail
  return out.take();
}

Result<TermInfoStore> TermInfoStore::open(common::OwnedBytes bytes) {
  const std::uint64_t metas_len = TESSERA_TRY(bytes.read_u64());
  const std::uint64_t num_terms = TESSERA_TRY(bytes.read_u64());
  // Reading the two counts has already advanced `bytes`, so its length is what follows them; the
  // message adds the 16 back.
  if (metas_len > bytes.len()) {
    return std::unexpected(corrupt(fmt::format("Term info store: block metas of {} bytes in a store of {} bytes",
                                               metas_len, bytes.len() + 16)));
  }
  // Rounds up without adding to num_terms first, which could overflow for a damaged count.
  const std::uint64_t num_blocks = num_terms / kTermInfoBlockLen + (num_terms % kTermInfoBlockLen != 0 ? 1 : 0);
  // Dividing metas_len instead of multiplying num_blocks avoids overflow, and the match keeps the
  // meta of a valid ordinal within the metas.
  if (metas_len % TermInfoBlockMeta::kSize != 0 || metas_len / TermInfoBlockMeta::kSize != num_blocks) {
    return std::unexpected(corrupt(fmt::format("Term info store: {} bytes of block metas for {} terms",
                                               metas_len, num_terms)));
  }
  TermInfoStore store;
  auto [metas, data] = bytes.split(static_cast<std::size_t>(metas_len));
  std::uint64_t previous_offset = 0;
  for (std::uint64_t b = 0; b < num_blocks; ++b) {
    auto meta = TermInfoBlockMeta::decode_from(metas.as_span().subspan(b * TermInfoBlockMeta::kSize));
    if (!meta) return std::unexpected(std::move(meta.error()));
    // Offsets must not decrease or pass the end of the data; read_bits depends on the latter.
    // Equal offsets are accepted.
    if (meta->data_offset > data.len() || meta->data_offset < previous_offset) {
      return std::unexpected(corrupt(fmt::format("Term info store: block {} starts at {} in {} bytes of data", b,
                                                 meta->data_offset, data.len())));
    }
    previous_offset = meta->data_offset;
  }
  store.metas_ = std::move(metas);
  store.data_ = std::move(data);
  store.num_terms_ = num_terms;
  return store;
}

Result<TermInfo> TermInfoStore::get(TermOrdinal t) const {
  if (t >= num_terms_) {
    return std::unexpected(corrupt(fmt::format("Term ordinal {} beyond the {} terms of the store", t, num_terms_)));
  }
  const std::uint64_t block = t / kTermInfoBlockLen;
  const std::uint64_t inner = t % kTermInfoBlockLen;
  auto meta = TermInfoBlockMeta::decode_from(metas_.as_span().subspan(block * TermInfoBlockMeta::kSize));
  if (!meta) return std::unexpected(std::move(meta.error()));
  // The first term has no packed entry.
  if (inner == 0) return meta->ref_term_info;

  const std::span<const std::uint8_t> data = data_.as_span();
  const std::uint64_t w = meta->num_bits();
  const std::uint8_t pw = meta->postings_offset_num_bits;
  const std::uint8_t qw = meta->positions_offset_num_bits;
  // Entries start with the second term, hence inner - 1. With widths 7, 0 and 3, inner 2 starts at
  // bit 10, its frequency is at bit 17, and its ends come from the entry at bit 20.
  const std::uint64_t at = (inner - 1) * w;
  const TermInfo& ref = meta->ref_term_info;
  TermInfo info;
  info.postings_range.start = ref.postings_range.start + read_bits(data, meta->data_offset, at, pw);
  info.postings_range.end = ref.postings_range.start + read_bits(data, meta->data_offset, at + w, pw);
  info.positions_range.start = ref.positions_range.start + read_bits(data, meta->data_offset, at + pw, qw);
  info.positions_range.end = ref.positions_range.start + read_bits(data, meta->data_offset, at + w + pw, qw);
  info.doc_freq = static_cast<std::uint32_t>(read_bits(data, meta->data_offset, at + pw + qw, meta->doc_freq_num_bits));
  // Damaged bits can yield decreasing offsets, and the unsigned size() of such a range would be
  // huge.
  if (info.postings_range.end < info.postings_range.start || info.positions_range.end < info.positions_range.start) {
    return std::unexpected(corrupt(fmt::format("Term info of ordinal {} has a range that ends before it starts", t)));
  }
  return info;
}

}  // namespace tessera::termdict
