// The table of a field's TermInfos, addressed by term ordinal, bit-packed in
// blocks of 256 terms.
//
//   u64 metas length (39 x number of blocks)   u64 number of terms
//   block metas, one per block, in ordinal order:
//     u64 data offset | u32 doc_freq | u64 postings start | u32 postings length
//     | u64 positions start | u32 positions length           (the block's first term)
//     | u8 doc_freq bits | u8 postings bits | u8 positions bits
//   packed data: per block, for each term after the first
//     [postings start - first's] [positions start - first's] [doc_freq]
//   then a closing entry [last postings end - first's] [last positions end - first's]
//
// All little-endian; entries are one bit stream per block, least significant bit
// first, ending at the byte that holds its last bit. A term's end offsets are
// the next term's start offsets, so terms of a block must be contiguous. Every
// width is at most 56 bits, so a field is read with one unaligned 8-byte load;
// bytes past the end of the data read as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tessera/common/owned_bytes.h"
#include "tessera/common/write.h"
#include "tessera/core/error.h"
#include "tessera/termdict/term_info.h"

namespace tessera::termdict {

inline constexpr std::size_t kTermInfoBlockLen = 256;

struct TermInfoBlockMeta {
  static constexpr std::size_t kSize = 39;

  std::uint64_t data_offset = 0;  // where the block's entries start in the packed data
  TermInfo ref_term_info;         // the block's first term
  std::uint8_t doc_freq_num_bits = 0;
  std::uint8_t postings_offset_num_bits = 0;
  std::uint8_t positions_offset_num_bits = 0;

  std::uint32_t num_bits() const {
    return std::uint32_t{doc_freq_num_bits} + postings_offset_num_bits + positions_offset_num_bits;
  }

  void encode_to(std::vector<std::uint8_t>& out) const;
  // `bytes` holds at least kSize bytes. Fails on a width above 56 or a first
  // term whose ranges overflow.
  static Result<TermInfoBlockMeta> decode_from(std::span<const std::uint8_t> bytes);
};

class TermInfoStoreWriter {
 public:
  TermInfoStoreWriter();

  // Adds the record of the next ordinal. Fails (InvalidInput) when the record
  // cannot be stored: a block's first term with a range of 2^32 bytes or more,
  // offsets within a block of 2^56 or more, or a term that does not start where
  // the previous one ended.
  IoResult<void> write_term_info(const TermInfo& term_info);

  std::uint64_t num_terms() const { return num_terms_; }

  // Writes the store; returns the number of bytes written.
  IoResult<std::uint64_t> serialize(common::Write& out);
  std::vector<std::uint8_t> serialize_to_vec();

 private:
  IoResult<void> flush_block();

  std::vector<std::uint8_t> metas_;
  std::vector<std::uint8_t> data_;
  std::vector<TermInfo> pending_;
  std::uint64_t num_terms_ = 0;
};

class TermInfoStore {
 public:
  // An empty store.
  TermInfoStore() = default;

  // Reads the header and checks every block meta (widths, data offsets, the
  // number of blocks against the number of terms).
  static Result<TermInfoStore> open(common::OwnedBytes bytes);

  std::uint64_t num_terms() const { return num_terms_; }

  // The record of ordinal t; an ordinal at or above num_terms() is corrupt data.
  Result<TermInfo> get(TermOrdinal t) const;

 private:
  common::OwnedBytes metas_;
  common::OwnedBytes data_;
  std::uint64_t num_terms_ = 0;
};

}  // namespace tessera::termdict
