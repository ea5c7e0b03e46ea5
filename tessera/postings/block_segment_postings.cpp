/*
 * Opens a term's postings bytes and decodes the tail block that the inline load_block() hands
 * over. open() checks the skip entries, the extent of the packed blocks and the tail before a
 * cursor exists, then loads the first block, so later moves report no errors. The skip reader
 * decides which block is current, and loaded_block_ records which one the buffers hold; the two
 * may differ after a shallow seek, which block_max_score() allows for.
 */
#include "tessera/postings/block_segment_postings.h"

#include <cmath>

#include "tessera/common/vint.h"
#include "tessera/postings/skip.h"

namespace tessera::postings {

using schema::IndexRecordOption;

namespace {

constexpr std::size_t kBlockLen = bitpacker::POSTINGS_BLOCK_LEN;

// The field's own option is tested first: where no frequencies are recorded there are none to step
// over, whatever was requested.
FreqDecoding freq_decoding_for(IndexRecordOption field_option, IndexRecordOption requested) {
  if (field_option == IndexRecordOption::Basic) return FreqDecoding::NoFreq;
  if (requested == IndexRecordOption::Basic) return FreqDecoding::SkipFreq;
  return FreqDecoding::ReadFreq;
}

// The checkpoints of the skip entries, or an error when an entry claims a
// width above 32.
Result<SkipCheckpoints> checked_checkpoints(std::span<const std::uint8_t> skip, IndexRecordOption option) {
  const std::size_t entry = skip_entry_len(option);
  SkipCheckpoints checkpoints = skip_checkpoints(skip.data(), skip.size() / entry, option);
  // The total only tells that some entry is too wide; the entries are walked again to name the
  // block in the error.
  if (checkpoints.total.max_width > 32) {
    for (std::size_t at = 0; at + entry <= skip.size(); at += entry) {
      const std::uint32_t doc_bits = skip[at + 4];
      const std::uint32_t tf_bits = schema::has_freq(option) ? skip[at + 5] : 0;
      if (doc_bits > 32 || tf_bits > 32) {
        return std::unexpected(TesseraError::data_corruption(
            fmt::format("postings block {} claims a bit width above 32", at / entry)));
      }
    }
  }
  return checkpoints;
}

// Whether the first n bytes are there and each is a whole VInt by itself (a
// value below 128), as the tail's gaps and frequencies mostly are: such a
// tail decodes, and needs no trial decoding.
bool one_byte_vints(std::span<const std::uint8_t> bytes, std::size_t n) {
  if (bytes.size() < n) return false;
  // The stop bit survives the AND only if every byte carries it; one byte without it leaves 0.
  // With n = 0 the result is true.
  std::uint8_t all = common::VINT_STOP_BIT;
  for (std::size_t i = 0; i < n; ++i) all &= bytes[i];
  return all != 0;
}

}  // namespace

Result<BlockSegmentPostings> BlockSegmentPostings::open(std::uint32_t doc_freq, common::OwnedBytes postings_bytes,
                                                        IndexRecordOption field_option,
                                                        IndexRecordOption requested_option) {
  common::OwnedBytes skip;
  common::OwnedBytes data = std::move(postings_bytes);
  // For 300 documents this gives 2 full blocks and, below, a tail of 44; for 256 it gives 2 blocks
  // and no tail. Below 128 documents there is no skip length to read.
  const std::uint32_t full_blocks = doc_freq / kBlockLen;
  if (full_blocks > 0) {
    const std::uint64_t skip_len = TESSERA_TRY(common::vint_read(data));
    if (skip_len > data.len()) return std::unexpected(TesseraError(IoError::unexpected_eof()));
    std::tie(skip, data) = data.split(static_cast<std::size_t>(skip_len));
    // Multiplied in 64 bits, so that a large block count cannot wrap and match a wrong length.
    const std::uint64_t expected = std::uint64_t{full_blocks} * skip_entry_len(field_option);
    if (skip_len != expected) {
      return std::unexpected(TesseraError::data_corruption(fmt::format(
          "skip data of {} bytes for {} postings blocks, expected {}", skip_len, full_blocks, expected)));
    }
  }
  SkipCheckpoints checkpoints = TESSERA_TRY(checked_checkpoints(skip.as_span(), field_option));
  // The bytes of the full blocks the skip entries describe.
  const std::uint64_t blocks_len = checkpoints.total.bits * bitpacker::packed_block_len(1);
  // A packed block's size grows linearly with its width, so the summed widths times the size of a
  // width-1 block give the length of all blocks. This must hold before the subspan below is taken.
  if (blocks_len > data.len()) {
    return std::unexpected(TesseraError::data_corruption(
        fmt::format("postings blocks of {} bytes in {} bytes of postings data", blocks_len, data.len())));
  }
  // The tail is decoded lazily, possibly long after opening; decode it once
  // here so that a cut tail is reported now rather than met mid-iteration.
  const std::size_t tail_docs = doc_freq % kBlockLen;
  const auto tail = data.as_span().subspan(static_cast<std::size_t>(blocks_len));
  // Frequencies follow the gaps, one per document, so a 44-document tail of one-byte values needs
  // 88 bytes.
  if (tail_docs > 0 && !one_byte_vints(tail, schema::has_freq(field_option) ? 2 * tail_docs : tail_docs)) {
    std::array<std::uint32_t, kBlockLen> scratch;
    const auto values = std::span(scratch.data(), tail_docs);
    auto docs_len = common::vint_uncompress_unsorted(tail, values);
    // Only the lengths matter, so the frequencies overwrite the gaps in scratch, and either
    // failure ends up in docs_len.
    if (docs_len && schema::has_freq(field_option)) {
      docs_len = common::vint_uncompress_unsorted(tail.subspan(*docs_len), values);
    }
    if (!docs_len) {
      return std::unexpected(TesseraError::data_corruption(
          fmt::format("postings tail cut short: {} documents announced", tail_docs)));
    }
  }

  BlockSegmentPostings postings;
  postings.skip_reader_ = SkipReader(std::move(skip), doc_freq, field_option, std::move(checkpoints.bits));
  postings.fill_docs(TERMINATED);
  // Unless frequencies are read, nothing overwrites these ones, and freq() reports 1 for every
  // slot.
  postings.freqs_.fill(1);
  postings.data_ = std::move(data);
  postings.doc_freq_ = doc_freq;
  postings.freq_decoding_ = freq_decoding_for(field_option, requested_option);
  // Last, because it reads the skip reader, data_ and freq_decoding_ set above.
  postings.load_block();
  return postings;
}

BlockSegmentPostings BlockSegmentPostings::empty() {
  BlockSegmentPostings postings;
  postings.fill_docs(TERMINATED);
  postings.freqs_.fill(1);
  // Marks the block as loaded, so that load_block() returns before it decodes anything.
  postings.loaded_block_ = postings.skip_reader_.remaining_docs();
  return postings;
}

void BlockSegmentPostings::load_tail() {
  // Set before decoding, so that a tail that fails to decode is not tried again on each call.
  loaded_block_ = skip_reader_.remaining_docs();
  freq_num_bits_ = 32;
  const std::uint64_t offset = skip_reader_.byte_offset();
  const BlockInfo& info = skip_reader_.block_info();
  fill_docs(TERMINATED);
  doc_len_ = 0;
  const bool read_freqs = freq_decoding_ == FreqDecoding::ReadFreq;
  if (read_freqs) {
    freqs_.fill(TERMINATED);
    freq_len_ = 0;
  }
  const std::size_t k = info.num_docs;
  // No documents remain: the buffers stay all TERMINATED with length 0.
  if (k == 0) return;
  // Checked when the postings were opened; a failure leaves an empty block.
  const auto tail = data_.as_span().subspan(static_cast<std::size_t>(offset));
  // The gaps continue from the last document of the block before, so that id is the base.
  const auto docs_len =
      common::vint_uncompress_sorted(tail, std::span(docs_.data(), k), skip_reader_.prev_last_doc_in_block());
  // A failed decode may have written some slots already, so they are all reset.
  if (!docs_len) {
    fill_docs(TERMINATED);
    return;
  }
  doc_len_ = k;
  if (read_freqs && common::vint_uncompress_unsorted(tail.subspan(*docs_len), std::span(freqs_.data(), k))) {
    freq_len_ = k;
  }
}

scoring::Score BlockSegmentPostings::block_max_score(const fieldnorm::FieldNormReader& fieldnorm_reader,
                                                   const scoring::Bm25Weight& bm25_weight) {
  if (block_max_score_cache_) return *block_max_score_cache_;
  const BlockInfo& info = skip_reader_.block_info();
  scoring::Score score = 0.0f;
  // A packed block is scored from the fieldnorm and frequency in its skip entry, so this works
  // after a shallow seek without decoding.
  if (info.is_bitpacked()) {
    score = bm25_weight.score(info.block_wand_fieldnorm_id, info.block_wand_term_freq);
  } else if (!block_is_loaded()) {
    // A tail not decoded yet: bound it by the largest score there can be.
    return bm25_weight.max_score();
  } else {
    const std::size_t n = std::min(doc_len_, freq_len_);
    bool have = false;
    for (std::size_t i = 0; i < n; ++i) {
      const scoring::Score s = bm25_weight.score(fieldnorm_reader.fieldnorm_id(docs_[i]), freqs_[i]);
      // Comparisons with NaN are false, so a NaN score would otherwise stay: NaN, 1.5, 1.2 gives
      // 1.5.
      if (!have || std::isnan(score) || s > score) score = s;
      have = true;
    }
  }
  // The bound for an undecoded tail is returned above without being cached: a later seek_block()
  // may decode that tail without moving the skip reader, which would leave the cache in place.
  block_max_score_cache_ = score;
  return score;
}

}  // namespace tessera::postings
